// Starts a program in this console and, a step at a time as a test asks,
// writes key records into the console's input as a keyboard would: for
// keys that no terminal can send, such as Shift, Ctrl or Alt alone.
//
//   console_keys DIRECTORY PROGRAM [ARGUMENT...]
//
// For steps 1, 2, ...: waits for the file DIRECTORY\keys<step>, which names
// keys separated by blanks (shift, ctrl, alt, or one letter or digit), each
// pressed and let go in turn; writes their records into the console's
// input; then makes DIRECTORY\sent<step>. Ends once the program has ended,
// with its exit code.

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace {

struct Key
{
    WORD code;
    wchar_t character;
    DWORD held; // what the key itself holds down while it is down
};

bool key_named(const std::string& name, Key& key)
{
    if (name == "shift") {
        key = {VK_SHIFT, 0, SHIFT_PRESSED};
    } else if (name == "ctrl") {
        key = {VK_CONTROL, 0, LEFT_CTRL_PRESSED};
    } else if (name == "alt") {
        key = {VK_MENU, 0, LEFT_ALT_PRESSED};
    } else if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        const char c = name[0];
        key = {static_cast<WORD>(std::toupper(static_cast<unsigned char>(c))),
               static_cast<wchar_t>(c), 0};
    } else {
        return false;
    }
    return true;
}

INPUT_RECORD record_of(const Key& key, bool down)
{
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    event.bKeyDown = down ? TRUE : FALSE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = key.code;
    event.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(key.code, MAPVK_VK_TO_VSC));
    event.uChar.UnicodeChar = key.character;
    event.dwControlKeyState = down ? key.held : 0;
    return record;
}

bool exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string contents_of(const std::string& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[256];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, got);
        }
        std::fclose(file);
    }
    return text;
}

// The keys that `names` gives, each pressed and let go, into the console.
bool send(HANDLE console, const std::string& names)
{
    std::vector<INPUT_RECORD> records;
    std::size_t at = 0;
    while (at < names.size()) {
        const std::size_t start = names.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos) {
            break;
        }
        at = names.find_first_of(" \t\r\n", start);
        Key key;
        if (!key_named(names.substr(start, at - start), key)) {
            std::fprintf(stderr, "console_keys: no key \"%s\"\n",
                         names.substr(start, at - start).c_str());
            return false;
        }
        records.push_back(record_of(key, true));
        records.push_back(record_of(key, false));
    }
    DWORD written = 0;
    return records.empty() || (WriteConsoleInputW(console, records.data(),
                                                  static_cast<DWORD>(records.size()), &written) &&
                               written == records.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_keys DIRECTORY PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string directory = argv[1];
    std::string command;
    for (int i = 2; i < argc; ++i) {
        command += (i > 2 ? " \"" : "\"") + std::string(argv[i]) + "\"";
    }
    const HANDLE console =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_keys: no console input\n");
        return 2;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "console_keys: cannot start %s\n", command.c_str());
        return 2;
    }
    CloseHandle(started.hThread);
    for (int step = 1; WaitForSingleObject(started.hProcess, 10) == WAIT_TIMEOUT;) {
        const std::string asked = directory + "\\keys" + std::to_string(step);
        if (!exists(asked)) {
            continue;
        }
        if (!send(console, contents_of(asked))) {
            TerminateProcess(started.hProcess, 2);
            return 2;
        }
        const std::string sent = directory + "\\sent" + std::to_string(step);
        const HANDLE made = CreateFileA(sent.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            CloseHandle(made);
        }
        ++step;
    }
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}
