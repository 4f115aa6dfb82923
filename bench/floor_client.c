/* The floor for the publish round trip: the least a program can do to make
 * the tool's exchange. One POST of a prepared body with the tool's headers
 * over http or https (OpenSSL, linked normally), the whole answer read, the
 * body written to standard output, exit status 0 on a 2xx answer.
 *
 * It does no more than the measured exchange needs: no proxies, no
 * redirects, no gzip, no HTTP/2 (it offers h2 in ALPN as the tool does, and
 * fails if the server picks it), no chunked answers. It is built by the
 * bench scripts, twice:
 *
 *     cc -O2 -o floor_client bench/floor_client.c -lssl -lcrypto
 *     cc -O2 -DFLOOR_PLAIN -o floor_client_plain bench/floor_client.c
 *
 * The second speaks http only and loads no OpenSSL, as an http publish
 * should not: the floor for http.
 *
 * Usage: floor_client URL BODY-FILE USER-AGENT
 *   URL is http://HOST[:PORT]/PATH or https://...; the token comes from
 *   AGENT_SERVICE_TOKEN; for https the server's certificate is checked
 *   against the certificates of SSL_CERT_FILE and SSL_CERT_DIR when set,
 *   else of the system's hashed directory, and against the host name or
 *   address.
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef FLOOR_PLAIN
typedef struct plainOnly SSL; /* never made: this build speaks http only */
#define ERR_print_errors_fp(file) ((void)(file))
#else
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

enum { kHeadLimit = 1 << 20, kBodyLimit = 64 << 20 };

struct link {
    int fd;
    SSL *ssl; /* NULL for http */
};

static void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("floor_client: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ERR_print_errors_fp(stderr);
    exit(2);
}

struct url {
    int tls;
    char host[256];
    char port[8];
    const char *path;
};

/* Splits the URL; a bracketed IPv6 literal keeps no brackets in `host`. */
static struct url parseUrl(const char *text) {
    struct url url = {0};
    const char *rest;
    if (strncmp(text, "http://", 7) == 0) {
        rest = text + 7;
        strcpy(url.port, "80");
    } else if (strncmp(text, "https://", 8) == 0) {
        url.tls = 1;
        rest = text + 8;
        strcpy(url.port, "443");
    } else {
        fail("not an http or https URL: %s", text);
    }
    const char *slash = strchr(rest, '/');
    url.path = slash ? slash : "/";
    size_t length = slash ? (size_t)(slash - rest) : strlen(rest);
    const char *colon = NULL;
    if (rest[0] == '[') {
        const char *close = memchr(rest, ']', length);
        if (!close) fail("bad IPv6 literal in %s", text);
        if ((size_t)(close - rest) - 1 >= sizeof url.host) fail("host too long");
        memcpy(url.host, rest + 1, (size_t)(close - rest) - 1);
        if (close + 1 < rest + length && close[1] == ':') colon = close + 1;
    } else {
        colon = memchr(rest, ':', length);
        size_t hostLength = colon ? (size_t)(colon - rest) : length;
        if (hostLength >= sizeof url.host) fail("host too long");
        memcpy(url.host, rest, hostLength);
    }
    if (colon) {
        size_t portLength = (size_t)(rest + length - colon - 1);
        if (portLength == 0 || portLength >= sizeof url.port) fail("bad port in %s", text);
        memcpy(url.port, colon + 1, portLength);
        url.port[portLength] = '\0';
    }
    return url;
}

static int connectTo(const struct url *url) {
    struct addrinfo hints = {.ai_socktype = SOCK_STREAM, .ai_flags = AI_ADDRCONFIG};
    struct addrinfo *found;
    int status = getaddrinfo(url->host, url->port, &hints, &found);
    if (status != 0) fail("resolve %s: %s", url->host, gai_strerror(status));
    int fd = -1;
    for (struct addrinfo *at = found; at && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) fail("connect to %s:%s: %s", url->host, url->port, strerror(errno));
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct timeval limit = {.tv_sec = 30};  /* a stalled server ends the run */
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

#ifndef FLOOR_PLAIN
static int isAddress(const char *host) {
    unsigned char scratch[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, scratch) == 1 || inet_pton(AF_INET6, host, scratch) == 1;
}

/* TLS 1.2 or 1.3, SNI for names, the name or address checked by OpenSSL. */
static SSL *startTls(int fd, const char *host) {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    /* The tool's trust store: SSL_CERT_FILE and SSL_CERT_DIR when set,
     * else the system's hashed directory alone (never the bundle file too). */
    const char *file = getenv("SSL_CERT_FILE"), *dir = getenv("SSL_CERT_DIR");
    if (!file && !dir) dir = X509_get_default_cert_dir();
    if (SSL_CTX_load_verify_locations(context, file, dir) != 1) fail("no trust store");
    static const unsigned char alpn[] = "\x02h2\x08http/1.1";
    SSL_CTX_set_alpn_protos(context, alpn, sizeof alpn - 1);
    SSL *ssl = SSL_new(context);
    SSL_CTX_free(context);  /* the session holds its own reference */
    if (!ssl) fail("SSL_new");
    if (isAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    } else {
        SSL_set_tlsext_host_name(ssl, host);
        SSL_set1_host(ssl, host);
    }
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        long verdict = SSL_get_verify_result(ssl);
        fail("TLS handshake with %s failed (%s)", host,
             verdict == X509_V_OK ? "see below" : X509_verify_cert_error_string(verdict));
    }
    const unsigned char *chosen;
    unsigned chosenLength;
    SSL_get0_alpn_selected(ssl, &chosen, &chosenLength);
    if (chosenLength == 2 && memcmp(chosen, "h2", 2) == 0) fail("the server chose HTTP/2");
    return ssl;
}
#endif

static void sendAll(struct link *link, const char *data, size_t size) {
    while (size > 0) {
        ssize_t sent;
#ifndef FLOOR_PLAIN
        if (link->ssl) {
            size_t written = 0;
            sent = SSL_write_ex(link->ssl, data, size, &written) == 1 ? (ssize_t)written : -1;
        } else
#endif
        {
            sent = send(link->fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
        }
        if (sent <= 0) fail("send: %s", strerror(errno));
        data += sent;
        size -= (size_t)sent;
    }
}

/* Bytes read, 0 at the end of the stream (a close_notify or a TCP close). */
static size_t receive(struct link *link, char *into, size_t room) {
#ifndef FLOOR_PLAIN
    if (link->ssl) {
        size_t got = 0;
        if (SSL_read_ex(link->ssl, into, room, &got) == 1) return got;
        int why = SSL_get_error(link->ssl, 0);
        if (why == SSL_ERROR_ZERO_RETURN || why == SSL_ERROR_SYSCALL) return 0;
        fail("TLS read failed");
    }
#else
    (void)link->ssl;
#endif
    for (;;) {
        ssize_t got = recv(link->fd, into, room, 0);
        if (got >= 0) return (size_t)got;
        if (errno != EINTR) fail("read: %s", strerror(errno));
    }
}

static char *readFile(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    if (!file) fail("open %s: %s", path, strerror(errno));
    static char buffer[1 << 16];
    *size = fread(buffer, 1, sizeof buffer, file);
    if (!feof(file)) fail("%s: more than %zu bytes", path, sizeof buffer);
    fclose(file);
    return buffer;
}

/* Content-Length of the head (its lines, without the blank line), or -1
 * when it names none; chunked is refused. */
static long long bodyLength(const char *head) {
    long long length = -1;
    for (const char *line = strstr(head, "\r\n"); line; line = strstr(line, "\r\n")) {
        line += 2;
        if (strncasecmp(line, "Content-Length:", 15) == 0) length = strtoll(line + 15, NULL, 10);
        if (strncasecmp(line, "Transfer-Encoding:", 18) == 0) fail("chunked answers are not read here");
    }
    return length;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: floor_client URL BODY-FILE USER-AGENT\n", stderr);
        return 2;
    }
    const char *token = getenv("AGENT_SERVICE_TOKEN");
    if (!token || !*token) fail("AGENT_SERVICE_TOKEN is not set");
    struct url url = parseUrl(argv[1]);
    size_t bodySize;
    const char *body = readFile(argv[2], &bodySize);

    struct link link = {.fd = connectTo(&url)};
#ifdef FLOOR_PLAIN
    if (url.tls) fail("this build speaks http only");
#else
    if (url.tls) link.ssl = startTls(link.fd, url.host);
#endif

    int defaultPort = strcmp(url.port, url.tls ? "443" : "80") == 0;
    int bracket = strchr(url.host, ':') != NULL;
    char request[8192];
    int headSize = snprintf(request, sizeof request,
                            "POST %s HTTP/1.1\r\nHost: %s%s%s%s%s\r\nUser-Agent: %s\r\n"
                            "Content-Length: %zu\r\nAuthorization: Bearer %s\r\n"
                            "Content-Type: application/json\r\nX-Agent-Service-Token: %s\r\n"
                            "Accept-Encoding: gzip\r\n\r\n",
                            url.path, bracket ? "[" : "", url.host, bracket ? "]" : "",
                            defaultPort ? "" : ":", defaultPort ? "" : url.port, argv[3], bodySize,
                            token, token);
    if (headSize < 0 || (size_t)headSize + bodySize > sizeof request) fail("request too large");
    memcpy(request + headSize, body, bodySize);  /* one write: head and body together */
    sendAll(&link, request, (size_t)headSize + bodySize);

    /* The head (interim 1xx heads dropped), then the body by its
     * Content-Length or until the close. */
    size_t capacity = 1 << 16, filled = 0, bodyStart = 0;
    char *answer = malloc(capacity + 1);
    if (!answer) fail("out of memory");
    long long wanted = -1;
    for (;;) {
        if (filled == capacity) {
            if (capacity >= kBodyLimit) fail("answer larger than %d bytes", kBodyLimit);
            capacity *= 2;
            answer = realloc(answer, capacity + 1);
            if (!answer) fail("out of memory");
        }
        size_t got = receive(&link, answer + filled, capacity - filled);
        filled += got;
        answer[filled] = '\0';
        while (bodyStart == 0) {
            char *headEnd = strstr(answer, "\r\n\r\n");
            if (!headEnd) {
                if (filled > kHeadLimit) fail("response head too large");
                break;
            }
            size_t headSize = (size_t)(headEnd + 4 - answer);
            if (strncmp(answer, "HTTP/1.1 1", 10) == 0) {
                memmove(answer, answer + headSize, filled - headSize + 1);
                filled -= headSize;
                continue;
            }
            *headEnd = '\0';
            wanted = bodyLength(answer);
            *headEnd = '\r';
            bodyStart = headSize;
        }
        if (bodyStart > 0 && wanted >= 0 && filled - bodyStart >= (size_t)wanted) break;
        if (got == 0) {
            if (bodyStart == 0 || wanted >= 0) fail("the server closed the connection early");
            break;
        }
    }
    if (strncmp(answer, "HTTP/1.", 7) != 0 || bodyStart < 12) fail("not an HTTP/1.x answer");
    int status = atoi(answer + 9);
    fwrite(answer + bodyStart, 1, filled - bodyStart, stdout);
#ifndef FLOOR_PLAIN
    if (link.ssl) {
        SSL_shutdown(link.ssl);
        SSL_free(link.ssl);
    }
#endif
    close(link.fd);
    free(answer);
    return status >= 200 && status < 300 ? 0 : 1;
}
