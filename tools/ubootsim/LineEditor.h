#pragma once

// The command-line editor of common/cli_readline.c (cread_line() with
// CONFIG_CMDLINE_EDITING, history, insert mode, ^A ^B ^C ^D ^E ^F ^K ^N
// ^O ^P ^U ^W ^X, backspace/DEL) fed by common/cli_getch.c, which turns CR
// and LF into the end of the line and decodes the terminal's cursor keys.
// Tab completion (CONFIG_AUTO_COMPLETE) is not modelled: a tab is text.

#include <array>
#include <string>
#include <vector>

namespace ubootsim {

class Console;

class LineEditor
{
public:
    // CONFIG_SYS_CBSIZE
    static constexpr unsigned kBufferSize = 1024;

    explicit LineEditor(Console &console);

    // cli_readline(): prints the prompt and edits one line. Returns its
    // length, or -1 when ^C cancelled it.
    int readLine(const std::string &prompt, std::string *line);
    // hist_init(): a reset forgets the history.
    void clearHistory();

private:
    // cli_ch_process() / cli_ch_esc(): escape sequence decoding.
    int processInputChar(int ichar);
    int processEscapeChar(int ichar, int *action);

    // cread_line_process_ch(): 0 when the line is complete, -1 for ^C,
    // 1 to go on.
    int processChar(char ichar);
    void addChar(char ichar, bool insert);
    void putch(char c);
    void backspace() { putch('\b'); }
    // Removes the character under the cursor and redraws the rest of the line.
    void deleteAtCursor();

    void addToHistory(const std::string &line);
    const std::string *historyPrevious();
    const std::string *historyNext();

    Console &m_console;

    // cli_ch_state
    int m_escLength = 0;
    std::array<char, 5> m_escSave{};
    int m_emitUpTo = 0;
    bool m_emitting = false;

    // cli_line_state
    std::vector<char> m_buf;
    unsigned m_num = 0;
    unsigned m_eolNum = 0;
    bool m_insert = true;

    // HIST_MAX lines of history
    static constexpr int kHistoryMax = 20;
    std::array<std::string, kHistoryMax> m_history;
    int m_histMax = 0;
    int m_histAddIdx = 0;
    int m_histCur = -1;
    const std::string m_emptyLine;
};

} // namespace ubootsim
