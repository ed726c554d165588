// lineedit_complete.cpp: completion of words from the word list, the file
// "cmds" in the current directory or else in the library directory.
//
// The words come from a file anyone may have written, and completing one
// replays its characters as typed keys.  So only words of printable
// characters are taken (a carriage return or an escape sequence in a word
// would otherwise act as Enter or as a command to the terminal), and the
// words' length and number are bounded.
#include "core/All.h"
#include "host/lineedit.h"
#include "host/toplevel.h"

#include <cstring>
#include <string>
#include <vector>

int listFrom = -1, listTo = -1;

namespace {

constexpr int MAXCOMWORD = 255;      // longest word taken
constexpr int MAXCOMWORDS = 20000;   // words taken from one list

// comlist: the words, NUL-terminated one after the other, and where each
// starts.
std::vector<char> comlist;
std::vector<int> comstart;
bool comLoaded;

// The library directory's word list: the text of libname's value when it
// is a name or a string, then "/cmds"; "cmds" alone otherwise.
std::string library_list() {
    ALGEB v = ininame[ININlibname] != 0 ? A(ininame[ININlibname][1]) : nullptr;
    if (v == nullptr || IMMINT(v) || !textual(v)) return "cmds";
    // A text of a database file shortened under it: no error in the middle
    // of a line's editing, and no request for one left for the statement
    // the line holds.
    if (isobj(v, TEXT) && !MappedBytesSound(STR(v)->t, STR(v)->length)) {
        TakeFileChangedRequest();
        return "cmds";
    }
    const char *p = toCharptr(v);
    size_t n = ID2(v) == TEXT ? size_t(STR(v)->length) : std::strlen(p);
    std::string path(p, n);
    path += "/cmds";
    return path;
}

bool printable_word(const char *w, int n) {
    for (int i = 0; i < n; i++)
        if ((unsigned char)w[i] < 32 || (unsigned char)w[i] > 126) return false;
    return true;
}

void add_word(char *line, int n) {
    // A line ending in a carriage return (a list written with CR LF).
    if (n > 0 && line[n - 1] == '\r') n--;
    char *w = line;
    if (n > 0 && w[0] == '#') {
        if (n == 1 || w[1] == ' ' || w[1] == '\t') return;  // a comment
        w++;                                                // "#" dropped
        n--;
    }
    if (n == 0 || !printable_word(w, n)) return;
    comstart.push_back(int(comlist.size()));
    comlist.insert(comlist.end(), w, w + n);
    comlist.push_back('\0');
}

bool load_list() {
    FILE *f = std::fopen("cmds", "re");
    if (f == nullptr) f = std::fopen(library_list().c_str(), "re");
    if (f == nullptr) return false;
    char line[MAXCOMWORD + 2];
    int n = 0;
    bool toolong = false;
    for (;;) {
        int c = getc_unlocked(f);
        if (c == EOF || c == '\n') {
            if (!toolong) add_word(line, n);
            n = 0;
            toolong = false;
            if (c == EOF || int(comstart.size()) >= MAXCOMWORDS) break;
            continue;
        }
        // One character more than a word may have, for a final carriage
        // return; a line longer than that is dropped.
        if (n < MAXCOMWORD + 1)
            line[n++] = char(c);
        else
            toolong = true;
    }
    std::fclose(f);
    comLoaded = true;
    return true;
}

bool is_word_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '[';
}

bool begins_with(const char *w, const char *prefix, int n) {
    return std::strncmp(w, prefix, size_t(n)) == 0 && std::strlen(w) >= size_t(n);
}

}  // namespace

int ComWordCount() { return int(comstart.size()); }

const char *ComWord(int i) { return comlist.data() + comstart[size_t(i)]; }

int comcom(const char *line, int cursor) {
    listFrom = listTo = -1;
    if (!comLoaded && !load_list()) return 0;
    int start = cursor;
    while (start > 0 && is_word_char((unsigned char)line[start - 1])) start--;
    int n = cursor - start;
    if (n == 0) return 0;
    const char *word = line + start;
    int count = ComWordCount();
    int first = 0;
    while (first < count && !begins_with(ComWord(first), word, n)) first++;
    if (first == count) return 0;
    int last = first;
    while (last + 1 < count && begins_with(ComWord(last + 1), word, n)) last++;
    const char *w = ComWord(first);
    int end = int(std::strlen(w));
    if (last > first) {
        listFrom = first;
        listTo = last;
        // The characters all of the run's words have in common.
        for (int i = first + 1; i <= last; i++) {
            const char *v = ComWord(i);
            int k = n;
            while (k < end && v[k] == w[k]) k++;
            end = k;
        }
    }
    for (int k = n; k < end; k++) PushKey((unsigned char)w[k]);
    return 1;
}
