// lineedit.cpp: editing a line at the terminal.  The line is handed to the
// lexer character by character; a new line is edited (or read plainly)
// when the current one is used up.  Keys: control keys in every mode,
// printable characters in insert mode, vi-style commands with counts in
// command mode, escape sequences for the arrow keys.  The display keeps an
// image of the window on the screen and rewrites only what changed, unless
// the window scrolls.
#include "core/All.h"
#include "host/lineedit.h"
#include "text/printer.h"

#include <cstring>
#include <unistd.h>

extern void (*ExitHookRestoreTerminal)();

namespace {

// The current line: its characters (the newline included) and the next
// one to hand over; a NUL there means a new line must be edited.
char inString[LINEMAX + 3];
int nextCharFromUser = LINEMAX + 1;
int longLine;            // the line read plainly had no newline

// History: a ring of the last QLINES lines.
char history[QLINES][LINEMAX + 1];
int qindex;              // the slot of the line being edited

// Editing state.
enum { INSERT = 1, ESCSEQ_INSERT = 2, COMMAND = 3, COMMAND_ESC = 4, ESCSEQ_COMMAND = 5 };
int mode = INSERT;
int insMode = 1;         // 1 insert, 0 overwrite
char oldSt[LINEMAX + 1]; // the line as ReadLine found it (undo)
int findCh;              // last character looked for by f or F
int lastDir = 1;         // its direction
int count;               // count typed in command mode
int pending;             // command waiting for its second key: 'f', 'F', 'd'
int pendingCount;
int replaceOne;          // "r": one character, then back to command mode
int escseq_digits;       // digits seen in an escape sequence

// Display state.
char visSt[LINEMAX + 1]; // the window as it stands on the screen
int winStart;            // index in the line of the window's first character
int tcur;                // the terminal's cursor, as an index in the window
const char *ptail = "";  // the prompt's text after its last control character
int ptailLen;
const char *ownLinePrompt;  // a long prompt printed on a line of its own

void out(int c) { WriteChar(c); }
void outs(const char *s) {
    while (*s) WriteChar((unsigned char)*s++);
}
void outn(const char *s, int n) {
    for (int i = 0; i < n; i++) WriteChar((unsigned char)s[i]);
}
void bell() { out(7); }

bool is_word(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}
bool is_blank(int c) { return c == ' ' || c == '\t'; }
// Classes for moving by words: blanks, word characters, anything else.
int char_class(int c) { return is_blank(c) ? 0 : is_word(c) ? 1 : 2; }

// ---------------------------------------------------------------------------
// Display

void move_to(int target, int maxc) {
    if (target == tcur) return;
    if (target < tcur) {
        int back = tcur - target;
        int again = 1 + ptailLen + target;
        // At the window's right edge the terminal may be waiting to wrap,
        // where a backspace lands one column off: start the row again.
        if (tcur >= maxc || again < back) {
            out('\r');
            outs(ptail);
            outn(visSt, target);
        } else {
            for (int i = 0; i < back; i++) out('\b');
        }
    } else {
        outn(visSt + tcur, target - tcur);
    }
    tcur = target;
}

// The window rewritten after the start moved: the part of the line before
// it on rows of their own, then the window after the prompt's tail.
void redraw_window(const char *st, int len, int maxc) {
    if (winStart > 0) {
        int row = maxc - 1 > 0 ? maxc - 1 : 1;
        for (int p = 0; p < winStart; p += row) {
            int k = winStart - p < row ? winStart - p : row;
            outs(ptail);
            outn(st + p, k);
            if (p + row >= winStart)
                for (int i = k; i < row; i++) out(' ');
            out('\\');
            out('\n');
        }
    }
    outs(ptail);
    for (int i = 0; i < maxc; i++) visSt[i] = winStart + i < len ? st[winStart + i] : ' ';
    int shown = len - winStart;
    if (shown > maxc) shown = maxc;
    if (shown < 0) shown = 0;
    outn(visSt, shown);
    tcur = shown;
}

// Brings the screen up to date with the line and its cursor.
void update_display(const char *st, int len, int cursor, int maxc) {
    int half = maxc / 2 > 0 ? maxc / 2 : 1;
    int limit = LINEMAX - maxc > 0 ? LINEMAX - maxc : 0;
    int start = winStart;
    while (cursor >= start + maxc && start < limit) start = start + half < limit ? start + half : limit;
    while (cursor < start) start = start - half > 0 ? start - half : 0;
    if (start != winStart) {
        bool back = start < winStart;
        winStart = start;
        out('\n');
        if (back) outs("----\n");
        redraw_window(st, len, maxc);
    } else {
        for (int i = 0; i < maxc; i++) {
            char want = winStart + i < len ? st[winStart + i] : ' ';
            if (visSt[i] != want) {
                move_to(i, maxc);
                out(want);
                visSt[i] = want;
                tcur = i + 1;
            }
        }
    }
    int target = cursor - winStart;
    if (target > maxc) target = maxc;
    move_to(target, maxc);
}

// After a listing or control-L: the prompt again and the whole window.
void redraw_all(const char *st, int len, const char *prompt, int maxc) {
    if (winStart > 0) {
        redraw_window(st, len, maxc);
        return;
    }
    outs(prompt);
    std::memset(visSt, ' ', size_t(maxc));
    tcur = 0;
}

// ---------------------------------------------------------------------------
// Editing

struct Line {
    char *st;
    int len;
    int cursor;
};

void insert_at(Line &l, int pos, char c) {
    std::memmove(l.st + pos + 1, l.st + pos, size_t(l.len - pos));
    l.st[pos] = c;
    l.len++;
}

void delete_at(Line &l, int pos) {
    if (pos < 0 || pos >= l.len) return;
    std::memmove(l.st + pos, l.st + pos + 1, size_t(l.len - pos - 1));
    l.len--;
}

void truncate_at(Line &l, int pos) {
    if (pos < l.len) l.len = pos;
    if (l.cursor > l.len) l.cursor = l.len;
}

void bracket_match(Line &l) {
    if (l.cursor >= l.len) {
        bell();
        return;
    }
    char c = l.st[l.cursor];
    int dir = (c == '(' || c == '[' || c == '{') ? 1 : (c == ')' || c == ']' || c == '}') ? -1 : 0;
    if (dir == 0) {
        bell();
        return;
    }
    int depth = 0;
    for (int i = l.cursor; i >= 0 && i < l.len; i += dir) {
        char d = l.st[i];
        if (d == '(' || d == '[' || d == '{') depth += dir;
        if (d == ')' || d == ']' || d == '}') depth -= dir;
        if (depth == 0) {
            l.cursor = i;
            return;
        }
    }
    bell();
}

void word_forward(Line &l) {
    if (l.cursor < l.len && !is_blank(l.st[l.cursor])) {
        int k = char_class(l.st[l.cursor]);
        while (l.cursor < l.len && char_class(l.st[l.cursor]) == k) l.cursor++;
    }
    while (l.cursor < l.len && is_blank(l.st[l.cursor])) l.cursor++;
}

void word_backward(Line &l) {
    while (l.cursor > 0 && is_blank(l.st[l.cursor - 1])) l.cursor--;
    if (l.cursor > 0) {
        int k = char_class(l.st[l.cursor - 1]);
        while (l.cursor > 0 && char_class(l.st[l.cursor - 1]) == k) l.cursor--;
    }
}

// The count-th c in direction dir from the cursor; the cursor stays when
// there is none.
void find_char(Line &l, int c, int dir, int n) {
    int i = l.cursor;
    for (int found = 0; found < n;) {
        i += dir;
        if (i < 0 || i >= l.len) return;
        if (l.st[i] == c) found++;
    }
    l.cursor = i;
}

void push_n(int key, int n) {
    for (int i = 0; i < n; i++) PushKey(key);
}

// Completion from the key of code 0 or control-T.  The completed
// characters are always inserted as text: a half-typed escape sequence is
// given up, and in command mode (or after "r") they go between "i" and ESC
// instead of being replayed as commands.
int complete(Line &l) {
    int r = comcom(l.st, l.cursor);
    if (!r) return r;
    escseq_digits = 0;
    if (mode == ESCSEQ_INSERT) mode = INSERT;
    if (mode == COMMAND_ESC || mode == ESCSEQ_COMMAND) mode = COMMAND;
    if (mode == COMMAND || replaceOne) BracketPushedKeys('i', 27);
    return r;
}

// A printable character (or tab) in insert mode.
void insert_key(Line &l, int key) {
    if (key == '\t') {
        int target = (l.cursor / 4 + 1) * 4;
        if (target > LINEMAX) target = LINEMAX;
        if (insMode) {
            int k = target - l.cursor;
            if (l.len + k > LINEMAX) k = LINEMAX - l.len;
            for (int i = 0; i < k; i++) insert_at(l, l.cursor++, ' ');
        } else {
            while (l.len < target) l.st[l.len++] = ' ';
            l.cursor = target;
        }
        return;
    }
    if (key < 32 || key > 126) return;
    if (insMode) {
        if (l.len >= LINEMAX) {
            bell();
            return;
        }
        insert_at(l, l.cursor++, char(key));
    } else {
        if (l.cursor >= LINEMAX) {
            bell();
            return;
        }
        if (l.cursor == l.len) l.len++;
        l.st[l.cursor++] = char(key);
    }
}

// The second key of "f", "F" or "d".
void second_key(Line &l, int cmd, int key, int n) {
    if (cmd == 'f' || cmd == 'F') {
        findCh = key;
        lastDir = cmd == 'f' ? 1 : -1;
        find_char(l, key, lastDir, n);
        return;
    }
    switch (key) {  // "d"
    case ' ': case 'l': case 6: push_n(4, n); break;
    case '$': case 5: PushKey(11); break;
    case 'h': case 2: push_n(8, n); break;
    case 'd': PushKey(7); break;
    default: break;
    }
}

void command_key(Line &l, int key) {
    insMode = 1;
    if (key >= '0' && key <= '9' && !(key == '0' && count == 0)) {
        count = (count * 10 + (key - '0')) % 1000;
        return;
    }
    int n = count > 0 ? count : 1;
    count = 0;
    switch (key) {
    case ' ': case 'l': l.cursor = l.cursor + n < l.len ? l.cursor + n : l.len; break;
    case 'h': l.cursor = l.cursor - n > 0 ? l.cursor - n : 0; break;
    case '0': case '^': l.cursor = 0; break;
    case '$': l.cursor = l.len > 0 ? l.len - 1 : 0; break;
    case 'w': push_n(23, n); break;
    case 'b': push_n(25, n); break;
    case 'f': case 'F': case 'd':
        pending = key;
        pendingCount = n;
        break;
    case ';': find_char(l, findCh, lastDir, n); break;
    case ',': find_char(l, findCh, -lastDir, n); break;
    case '%': PushKey(29); break;
    case 'x': push_n(4, n < l.len ? n : l.len); break;
    case 'X': push_n(8, n); break;
    case 's':
        push_n(4, n < l.len ? n : l.len);
        mode = INSERT;
        break;
    case 'D':
        truncate_at(l, l.cursor);
        if (l.cursor > 0) l.cursor--;
        break;
    case 'C':
        truncate_at(l, l.cursor);
        mode = INSERT;
        break;
    case 'S':
        l.len = l.cursor = 0;
        mode = INSERT;
        break;
    case 'i': mode = INSERT; break;
    case 'a':
        if (l.cursor < l.len) l.cursor++;
        mode = INSERT;
        break;
    case 'I': l.cursor = 0; mode = INSERT; break;
    case 'A': l.cursor = l.len; mode = INSERT; break;
    case 'R': insMode = 0; mode = INSERT; break;
    case 'r':
        insMode = 0;
        mode = INSERT;
        replaceOne = 1;
        break;
    case 'U': PushKey(21); break;
    case 'j': push_n(14, n); break;
    case 'k': push_n(16, n); break;
    case '?': PushKey(18); mode = INSERT; break;
    case '[': mode = ESCSEQ_INSERT; break;
    default: bell(); break;
    }
}

// Inside an escape sequence ESC "[" ...: digits up to "~" are skipped,
// the arrows and Home are handled.
void escseq_key(Line &l, int key) {
    int back = mode == ESCSEQ_INSERT ? INSERT : COMMAND;
    if (key >= '0' && key <= '9') {
        escseq_digits = 1;
        return;
    }
    bool digits = escseq_digits != 0;
    escseq_digits = 0;
    mode = back;
    if (digits) {
        if (key != '~') bell();
        return;
    }
    switch (key) {
    case 'A': PushKey(16); break;
    case 'B': PushKey(14); break;
    case 'C': if (l.cursor < l.len) l.cursor++; break;
    case 'D': if (l.cursor > 0) l.cursor--; break;
    case 'H': l.cursor = 0; break;
    case '~': break;
    default: bell(); break;
    }
}

// Handles one key; returns the key that ends the editing, or 0.
int handle_key(Line &l, int key, const char *prompt, int maxc) {
    if (pending) {
        int cmd = pending;
        pending = 0;
        second_key(l, cmd, key, pendingCount);
        return 0;
    }
    bool wasReplace = replaceOne && mode == INSERT;
    int result = 0;
    switch (key) {
    case 0:
        if (!complete(l)) bell();
        break;
    case 1: l.cursor = 0; break;
    case 2: if (l.cursor > 0) l.cursor--; break;
    case 4: delete_at(l, l.cursor); break;
    case 5: l.cursor = l.len; break;
    case 6: if (l.cursor < l.len) l.cursor++; break;
    case 7: case 24: l.len = l.cursor = 0; break;
    case 8: case 127:
        if (l.cursor > 0) delete_at(l, --l.cursor);
        break;
    case '\n':
        l.cursor = l.len;
        result = KEY_ENTER;
        break;
    case 11: truncate_at(l, l.cursor); break;
    case 12:
        out('\n');
        redraw_all(l.st, l.len, prompt, maxc);
        break;
    case 14: case 16: case 18:
        l.cursor = 0;
        result = key;
        break;
    case 20:
        complete(l);
        if (listFrom >= 0) {
            out('\n');
            for (int i = listFrom; i <= listTo; i++) {
                if (i > listFrom) out(' ');
                outs(ComWord(i));
            }
            outs("\n----\n");
            redraw_all(l.st, l.len, prompt, maxc);
        }
        break;
    case 21:
        std::strcpy(l.st, oldSt);
        l.len = int(std::strlen(l.st));
        if (l.cursor > l.len) l.cursor = l.len;
        break;
    case 22:
        if (insMode == 1)
            insMode = mode == COMMAND ? 1 : 0;
        else
            insMode = 1;
        mode = INSERT;
        break;
    case 23: word_forward(l); break;
    case 25: word_backward(l); break;
    case 26: break;
    case 27:
        if (mode == COMMAND)
            mode = COMMAND_ESC;
        else if (mode != COMMAND_ESC)
            mode = COMMAND;
        escseq_digits = 0;
        count = 0;
        break;
    case 29: bracket_match(l); break;
    default:
        switch (mode) {
        case INSERT: insert_key(l, key); break;
        case ESCSEQ_INSERT: case ESCSEQ_COMMAND: escseq_key(l, key); break;
        case COMMAND_ESC:
            if (key == '[') {
                mode = ESCSEQ_COMMAND;
            } else {
                bell();
                mode = COMMAND;
            }
            break;
        default: command_key(l, key); break;
        }
    }
    if (wasReplace && mode == INSERT) {
        replaceOne = 0;
        insMode = 1;
        mode = COMMAND;
    } else if (wasReplace) {
        replaceOne = 0;
    }
    return result;
}

// ---------------------------------------------------------------------------
// A fresh line's editing state.
void new_line_state() {
    mode = INSERT;
    insMode = 1;
    count = pending = replaceOne = 0;
    escseq_digits = 0;
}

// The history cursor moved back (dir -1) or forward (dir 1) to the next
// line of at least two characters, at most QLINES steps.
int history_step(int cur, int dir) {
    for (int k = 0; k < QLINES; k++) {
        cur = (cur + dir + QLINES) % QLINES;
        if (std::strlen(history[cur]) >= 2) break;
    }
    return cur;
}

int history_search(int cur, const char *text) {
    for (int k = 0; k < QLINES; k++) {
        cur = (cur + QLINES - 1) % QLINES;
        if (std::strstr(history[cur], text) != nullptr) break;
    }
    return cur;
}

}  // namespace

// ---------------------------------------------------------------------------
int ReadLine(char *st, int maxc, int newline, const char *prompt) {
    if (!(isatty(0) && isatty(1))) {
        if (newline && ownLinePrompt != nullptr && Writing_tty()) {
            std::fputs(ownLinePrompt, stderr);
            std::fputc('\n', stderr);
        }
        return ReadPlainLine(st, prompt, &longLine);
    }
    // The prompt's tail: what follows its last control character.
    ptail = prompt;
    for (const char *p = prompt; *p; p++)
        if ((unsigned char)*p < 32) ptail = p + 1;
    ptailLen = int(std::strlen(ptail));
    longLine = 0;
    QueueTransfer();
    SetRaw();
    if (newline) {
        if (ownLinePrompt != nullptr) {
            outs(ownLinePrompt);
            out('\n');
        }
        outs(prompt);
        std::memset(visSt, ' ', sizeof visSt);
        winStart = 0;
        tcur = 0;
    } else {
        // The line comes back from the history with the cursor at its start.
        out('\r');
        outs(ptail);
        tcur = 0;
    }
    st[LINEMAX] = '\0';
    Line l{st, int(std::strlen(st)), 0};
    count = 0;
    std::strcpy(oldSt, st);
    int result = 0;
    for (;;) {
        update_display(l.st, l.len, l.cursor, maxc);
        if (result != 0) break;
        int key = ReadKey();
        if (key == EOF) {
            result = EOF;
            break;
        }
        result = handle_key(l, key, prompt, maxc);
    }
    l.st[l.len] = '\0';
    FlushOutput();
    SetCooked();
    return result;
}

int ReadCharFromUser(const char *prompt) {
    if (prompt == nullptr) prompt = "";
    for (;;) {
        if (nextCharFromUser <= LINEMAX + 1 && inString[nextCharFromUser] != '\0')
            return (unsigned char)inString[nextCharFromUser++];
        // A new line.  A prompt that leaves less than half the screen
        // stands on a line of its own, and the line is edited after "> ".
        int sw = int(scrnwidth);
        int width = sw - int(std::strlen(prompt));
        ownLinePrompt = nullptr;
        const char *p = prompt;
        if (width < sw / 2) {
            ownLinePrompt = prompt;
            p = "> ";
            width = sw - 2;
        }
        if (width > LINEMAX) width = LINEMAX;
        if (width < 2) width = 2;
        static char text[LINEMAX + 1];
        text[0] = '\0';
        new_line_state();
        int cur = qindex;
        int key = ReadLine(text, width, 1, p);
        while (key != KEY_ENTER) {
            if (key == EOF) {
                nextCharFromUser = LINEMAX + 1;
                inString[nextCharFromUser] = '\0';
                return EOF;
            }
            if (std::strcmp(text, history[cur]) != 0) std::strcpy(history[qindex], text);
            if (key == KEY_PREVLINE) {
                cur = history_step(cur, -1);
                std::strcpy(text, history[cur]);
            } else if (key == KEY_NEXTLINE) {
                cur = history_step(cur, 1);
                std::strcpy(text, history[cur]);
            } else if (key == KEY_SEARCH && text[0] != '\0') {
                cur = history_search(cur, text);
                std::strcpy(text, history[cur]);
            }
            key = ReadLine(text, width, 0, p);
        }
        ownLinePrompt = nullptr;
        if (isatty(0) && isatty(1)) WriteChar('\n');
        FlushOutput();
        std::strcpy(history[qindex], text);
        qindex = (qindex + 1) % QLINES;
        size_t n = std::strlen(text);
        std::memcpy(inString, text, n);
        if (!longLine) inString[n++] = '\n';
        inString[n] = '\0';
        nextCharFromUser = 0;
        // A plain read that gave nothing but NUL bytes and no newline
        // leaves nothing to hand over: read on.
    }
}

char *ReadLineFromCmdEdit(char *buffer, int n, const char *prompt) {
    int i = 0;
    while (i < n - 1) {
        // Only the first character may begin a new line.
        if (i > 0 && (nextCharFromUser > LINEMAX + 1 || inString[nextCharFromUser] == '\0'))
            break;
        int c = ReadCharFromUser(prompt);
        if (c == EOF) break;
        buffer[i++] = char(c);
        if (c == '\n') break;
    }
    if (i == 0) return nullptr;
    buffer[i] = '\0';
    return buffer;
}

void InitLineEditor() {
    LexerHookReadTerminalLine = ReadLineFromCmdEdit;
    ExitHookRestoreTerminal = ResetCmdEdit;
}
