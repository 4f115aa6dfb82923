// The floor for a whole run: read the file into memory and look at every
// byte once with memchr. Usage: baseline FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 1;
  const auto size = static_cast<std::size_t>(info.st_size);
  char* buffer = static_cast<char*>(std::malloc(size + 1));
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + used, size + 1 - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const void* hit = std::memchr(buffer, '\x01', used);
  std::printf("%zu %d\n", used, hit != nullptr);
  std::free(buffer);
  return 0;
}
