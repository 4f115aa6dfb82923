/* The least the system takes to add N variables to a Windows process's
 * environment, the floor of loading an env file of N distinct keys with
 * the Windows program: N SetEnvironmentVariableW calls, then one
 * SetEnvironmentStringsW with a block holding N more. Prints both in ms.
 * Under wine 8 both grow with the square of N (each call walks the whole
 * block; SetEnvironmentStringsW sets the block's entries one by one).
 *
 * Build: x86_64-w64-mingw32-gcc -O2 -o wine_env_floor.exe bench/wine_env_floor.c
 * Usage: wine64 wine_env_floor.exe N
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static double msSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (double)(now.QuadPart - start.QuadPart) * 1e3 / (double)freq.QuadPart;
}

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 10000;
    if (n < 1) return 2;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < n; i++) {
        wchar_t name[32], value[32];
        swprintf(name, 32, L"KEY_%d", i);
        swprintf(value, 32, L"value_%d", i);
        SetEnvironmentVariableW(name, value);
    }
    double one_by_one = msSince(start);

    wchar_t *inherited = GetEnvironmentStringsW();
    const wchar_t *end = inherited;
    while (*end) end += wcslen(end) + 1;
    size_t kept = (size_t)(end - inherited);
    wchar_t *block = malloc((kept + (size_t)n * 40 + 1) * sizeof *block);
    if (block == NULL) return 1;
    memcpy(block, inherited, kept * sizeof *block);
    wchar_t *at = block + kept;
    for (int i = 0; i < n; i++) at += swprintf(at, 40, L"MORE_%d=value_%d", i, i) + 1;
    *at = L'\0';
    FreeEnvironmentStringsW(inherited);
    QueryPerformanceCounter(&start);
    BOOL ok = SetEnvironmentStringsW(block);
    double whole = msSince(start);
    printf("%d variables: SetEnvironmentVariableW one by one %.1f ms; SetEnvironmentStringsW %.1f ms%s\n", n,
           one_by_one, whole, ok ? "" : " (failed)");
    free(block);
    return ok ? 0 : 1;
}
