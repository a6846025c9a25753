/* An application of lightcontrol.dll built the way Visual Studio builds one: compiled for the
 * MSVC target (clang --target=x86_64-pc-windows-msvc) and linked with lld-link against the
 * MSVC-format import library lightcontrol.lib, with no C runtime: its entry point calls kernel32
 * and the C interface only. Usage: consumer MODEL PORT LEVEL; opens the model, connects to the
 * COM port, sets channel 0 to the level, reads the status, and prints one line per step. Exits
 * with 0 when every step answered LC_OK. */

#include <lightcontrol_c.h>

typedef void* HANDLE;
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);

/* The compiler's marker that floating point is in use, which the C runtime would define. */
int _fltused = 0;

static void Print(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size])
        ++size;
    WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static void PrintNumber(int value) {
    char digits[16];
    int at = 15;
    int negative = value < 0;
    unsigned int magnitude = negative ? 0u - (unsigned int)value : (unsigned int)value;
    digits[at] = 0;
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude && at > 1);
    if (negative)
        digits[--at] = '-';
    Print(digits + at);
}

static int Step(const char* name, int result) {
    Print(name);
    Print(": ");
    PrintNumber(result);
    if (result != LC_OK) {
        Print(" (");
        Print(lc_last_error());
        Print(")");
    }
    Print("\r\n");
    return result == LC_OK;
}

/* The words of the command line, split at spaces (no quoting: the Wine check passes plain
 * words), the program's own name first. */
static int Words(char* line, char** words, int most) {
    int count = 0;
    while (*line && count < most) {
        while (*line == ' ')
            ++line;
        if (!*line)
            break;
        words[count++] = line;
        while (*line && *line != ' ')
            ++line;
        if (*line)
            *line++ = 0;
    }
    return count;
}

static int ReadNumber(const char* text) {
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

void Start(void) {
    char* words[4];
    lc_light* light = 0;
    int status = -1;
    char text[64];
    int ok;
    if (Words(GetCommandLineA(), words, 4) != 4) {
        Print("usage: consumer MODEL PORT LEVEL\r\n");
        ExitProcess(2);
    }
    ok = Step("abi", lc_abi_version() == 1 ? LC_OK : LC_ERR_NOT_DONE) &&
         Step("open", lc_open(words[1], &light)) &&
         Step("connect", lc_connect(light, words[2], 0)) &&
         Step("set level", lc_set_level(light, 0, (double)ReadNumber(words[3])));
    if (ok) {
        ok = Step("status", lc_get_status(light, &status, text, sizeof text));
        Print("status ");
        PrintNumber(status);
        Print(" ");
        Print(text);
        Print("\r\n");
    }
    if (light) {
        lc_disconnect(light);
        lc_close(light);
    }
    ExitProcess(ok ? 0 : 1);
}
