"""Helpers shared by the end-to-end tests that publish to a real server:
the manifest and the API's answer, the reports they give, the request head
the tool sends, checks on the token headers, and the test case that runs
publish."""

import os
import re
import socket

from harness import TOKEN, TestCase, base_env, run

# The manifest of the publishing tests. It is written in compact form, so it
# is also, byte for byte, the body the tool sends for it.
MANIFEST = b'{"service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]}'
# The API's success answer, whose report is CREATED_REPORT.
CREATED = b'{"id":"trg-001","service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]}'
CREATED_REPORT = (b"Trigger created successfully.\n"
                  b"profile: default\n"
                  b"id: trg-001\n"
                  b"service_name: mail-incoming\n"
                  b"methods_of_invocation: [webhook, polling]\n"
                  b"\n"
                  b"response:\n"
                  b"{\n"
                  b'  "id": "trg-001",\n'
                  b'  "service_name": "mail-incoming",\n'
                  b'  "methods_of_invocation": [\n'
                  b'    "webhook",\n'
                  b'    "polling"\n'
                  b"  ]\n"
                  b"}\n")
# The creation report when the server answers with the manifest itself.
ECHO_REPORT = (b"Trigger created successfully.\n"
               b"profile: default\n"
               b"service_name: mail-incoming\n"
               b"methods_of_invocation: [webhook, polling]\n"
               b"\n"
               b"response:\n"
               b"{\n"
               b'  "service_name": "mail-incoming",\n'
               b'  "methods_of_invocation": [\n'
               b'    "webhook",\n'
               b'    "polling"\n'
               b'  ]\n'
               b'}\n')


def project_version():
    """The version the build stamps into the User-Agent."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\([^)]*VERSION ([0-9.]+)", f.read()).group(1)


USER_AGENT = b"orvanta-trigger/" + project_version().encode()


def expected_head(target, host, body_length, extra=(), method=b"POST", token=TOKEN):
    """The request head the tool sends: fixed order, system headers sorted."""
    token = token.encode()
    system = [(b"Authorization", b"Bearer " + token), (b"Content-Type", b"application/json"),
              (b"X-Agent-Service-Token", token)] + list(extra)
    system.sort(key=lambda h: h[0])
    lines = [method + b" " + target + b" HTTP/1.1", b"Host: " + host, b"User-Agent: " + USER_AGENT]
    if body_length is not None:
        lines.append(b"Content-Length: " + str(body_length).encode())
    lines += [name + b": " + value for name, value in system]
    lines.append(b"Accept-Encoding: gzip")
    return b"\r\n".join(lines) + b"\r\n\r\n"


def closed_port():
    """A loopback port with nothing listening on it."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def assert_token_headers(test, request):
    """Both token headers, with their exact values."""
    test.assertEqual(request.header("Authorization"), b"Bearer " + TOKEN.encode())
    test.assertEqual(request.header("X-Agent-Service-Token"), TOKEN.encode())


def assert_no_token(test, request):
    """Neither token header, and the token nowhere in the request's bytes."""
    test.assertIsNone(request.header("Authorization"), request)
    test.assertIsNone(request.header("X-Agent-Service-Token"), request)
    test.assertNotIn(TOKEN.encode(), request.raw)


class PublishTestCase(TestCase):
    """Writes the manifest and runs publish against a base URL."""

    manifest = MANIFEST

    def setUp(self):
        super().setUp()
        self.manifest_path = self.write("orvanta-trigger.json", self.manifest)

    def publish(self, base_url, *extra, token=TOKEN, binary=None, **env):
        """Runs publish against `base_url` with the tool's own defaults,
        the options `extra` after the others, the token, and the
        environment variables `env` (a value of None removes one);
        `binary` names another build of the tool."""
        args = ["publish", "--manifest", self.manifest_path, "--base-url", base_url] + list(extra)
        return run(args, cwd=self.dir, env=base_env(AGENT_SERVICE_TOKEN=token, **env), binary=binary)
