#pragma once

// The program at a pseudo-terminal, as a person meets it: keys typed, the
// screen read back, the terminal's settings looked at, signals sent.

#include "process.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

using namespace std::chrono_literals;

// Wine's console sends the prompt's trailing blank as an erase to the end of
// the line, so the text is matched without it.
inline const std::string kPrompt = "enter the character you want to look for ...";
inline const std::string kPause = "Press any key to continue";
inline const std::string kEnter = "\r";

// Waits long enough for any machine to show what should not be there.
inline constexpr auto kQuiet = 300ms;
// Waits for what should come, however slow the machine or the build.
inline constexpr auto kPatience = 30s;

// Where the program runs, under a small waiter that plays the shell.
enum class Seat {
    session_leader, // the program leads the terminal's session itself
    foreground_job, // a job of its own in the foreground, continued whenever it stops
    // a job of its own in the foreground; at its first stop continued in the
    // background (bg) and, SessionOptions::fg_after later, brought back to
    // the foreground (fg); continued whenever it stops after that
    sent_to_the_background,
    // a job of its own in the foreground; at its first stop continued in the
    // background (bg), and brought back to the foreground (fg) once it
    // stops there; continued whenever it stops after that
    background_until_it_stops,
    outside_session, // a session of its own, the terminal not its controlling one
};

struct SessionOptions
{
    std::vector<std::string> command = program_command();
    std::vector<int> ignored_signals; // ignored when the program starts
    bool nonblocking = false;         // the terminal left non-blocking
    bool keep_terminal = false;       // hold the terminal open after the program
    Seat seat = Seat::session_leader;
    long stack_kib = 0; // a limit on the program's stack, when not 0
    // The program started with `environment` alone as its environment, set
    // in the exec call itself.
    bool empty_environment = false;
    std::vector<std::string> environment;
    bool stop_background_output = false;   // the terminal set as by `stty tostop`
    std::chrono::microseconds fg_after{0}; // Seat::sent_to_the_background: from bg to fg
    // Standard input opened from this path instead of the terminal, never as
    // a controlling terminal: another terminal, say.
    std::string stdin_path;
};

// What a waiter writes on the terminal when a stop of the job left the
// terminal's settings changed.
inline const std::string kChangedAtTheStop = "[stopped with the terminal changed]";
// What a waiter writes on the terminal when the job that it brought back to
// the foreground stops there again.
inline const std::string kStoppedAfterFg = "[stopped again after fg]";
// What a waiter writes on the terminal when the job that it continued in
// the background stops there, before it brings it back to the foreground.
inline const std::string kStoppedInTheBackground = "[stopped in the background]";

bool same_settings(const struct termios& a, const struct termios& b);

class TerminalSession
{
  public:
    explicit TerminalSession(const SessionOptions& options = {});

    ~TerminalSession();

    void type(const std::string& keys);

    // To the program, wherever it sits.
    void signal(int number);

    // To the job in the terminal's foreground, as the terminal's own keys
    // send theirs: under a shell, the job it started.
    void signal_foreground_job(int number);

    // Reads the screen until `text` shows after what was already seen, or
    // the time is up.
    template <class Duration> bool shows(const std::string& text, Duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !read_screen(10)) {
                return screen_.find(text, seen_) != std::string::npos;
            }
        }
        return true;
    }

    // From here on, shows() looks only at what comes next.
    void mark() { seen_ = screen_.size(); }

    std::string since_mark() const { return screen_.substr(seen_); }

    // All that has shown so far.
    const std::string& screen() const { return screen_; }

    // True once the program waits at its pause: the pause's text shows and,
    // where the settings tell, the terminal is in one-key mode.
    bool pausing();

    bool in_one_key_mode();

    // True once the program has taken every line typed so far and sleeps,
    // waiting for more; false if it ends or the time is up first.
    bool waiting_for_input();

    // True once the terminal's output is stopped, as Ctrl-S stops it: the
    // program's side of it takes nothing more.
    bool output_stopped();

    // Under a shell: true once a job that it started has stopped.
    bool job_stopped();

    bool running();

    // The wait status once the program has ended: its end, not the
    // terminal's, which a helper that it left behind (Wine's) may hold open.
    int end();

    struct termios settings() const;

    // The settings that the terminal had before the program started.
    const struct termios& found() const { return found_; }

    // What the program left unread on the terminal, for whoever reads it next.
    std::string left_unread();

  private:
    // The settings a new terminal has.
    static struct termios default_settings();

    // Watches the screen until `condition` holds, or the program has ended
    // or the time is up first.
    template <class Condition> bool eventually(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            if (!running()) {
                return false;
            }
            read_screen(10);
        }
        return false;
    }

    // Bytes typed that a read would return now.
    std::size_t unread_input() const;

    bool writable() const;

    // Asleep in the system, as a process waiting to read is; a process that
    // asks again and again is running instead.
    static bool asleep(pid_t process) { return process_state(process).state == 'S'; }

    bool a_child_stopped() const;

    bool ready();

    // False once the terminal is closed.
    bool read_screen(int timeout_ms);

    // What a person reads: line ends without their carriage returns, and
    // without the escape sequences that Wine's console draws with, except
    // that a move right over empty cells reads as the blanks it skips.
    static std::string plain_text(const std::string& drawn);

    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    Seat seat_ = Seat::session_leader;
    std::string raw_;
    std::string screen_;
    std::size_t seen_ = 0;
    struct termios found_;
};
