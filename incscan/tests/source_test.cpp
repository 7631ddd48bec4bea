// The source reader: whole-file reads and the directive lines handed out from them.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "source.h"

namespace {

struct directive_seen {
    std::string text;
    int line;
    // Comparing whole vectors with EXPECT_EQ needs this.
    bool operator==(const directive_seen&) const = default;
};

// gtest finds this through the type's namespace and uses it to show text and line when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const directive_seen& d)
{
    return os << "{\"" << d.text << "\", " << d.line << "}";
}

// Fills b with text as open_source would have read it.
void load(source_buffer& b, const std::string& text)
{
    b.storage.assign(text.begin(), text.end());
    b.storage.push_back('\0');
    // The pointers are taken only after push_back, which may move the storage. The added null lies
    // at end, outside the text, so even an empty text has a readable character there.
    b.text = b.position = b.storage.data();
    b.end = b.text + text.size();
}

// Every directive line of text, with the line count at the time it was delivered.
std::vector<directive_seen> directives_of(const std::string& text)
{
    source_buffer b{};
    load(b, text);
    std::vector<directive_seen> seen;
    // The count is read after the call returns, so it already includes the newline that ended the
    // line.
    while (char* line = next_directive(&b))
        seen.push_back({line, b.line});
    EXPECT_EQ(nullptr, next_directive(&b)) << "an exhausted buffer stays exhausted";
    return seen;
}

struct directive_case {
    const char* what;
    std::string text;
    std::vector<directive_seen> expected;
};

}  // namespace

TEST(next_directive, yields_directive_lines_with_their_line_numbers)
{
    const directive_case cases[] = {
        {"empty text", "", {}},
        {"one define", "#define A 1\n", {{"#define A 1", 1}}},
        {"blank after #", "# define A\n", {{"# define A", 1}}},
        {"leading blank is no directive", "  #define A\nint x;\n", {}},
        {"null directives passed over", "#\n# \t\n#if X\n", {{"#if X", 3}}},
        {"continued line joined", "#define A \\\n  2\nx\n", {{"#define A     2", 2}}},
        {"comment ends on a later line", "#if A /* x\ny */ B\nint x;\n",
         {{"#if A" + std::string(11, ' ') + "B", 2}}},
        {"comment from an ordinary line", "int a; /* x\n#define B */ #define C\n#define D\n",
         {{"#define D", 3}}},
        {"last line without newline", "#if A\nx\n#endif", {{"#if A", 1}, {"#endif", 2}}},
        {"bare # as last line", "x\n#", {{"#", 1}}},
        {"carriage return stays", "#define A\r\n", {{"#define A\r", 1}}},
        {"unclosed comment runs to the end", "#if A /* x\n\n", {{"#if A" + std::string(7, ' '), 2}}},
        {"slash-star-slash opens only", "/*/ #x */\n#a\n", {{"#a", 2}}},
        {"star-slash outside a comment", "#a */ b\n", {{"#a */ b", 1}}},
        {"backslash not before newline", "#a \\ b\n#c\\", {{"#a \\ b", 1}, {"#c\\", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, directives_of(c.text));
    }
}

TEST(next_directive, blanks_comments_in_place_across_the_whole_text)
{
    // The walk rewrites the text itself: comments become blanks, and the newline
    // ending a returned line a null.
    std::string text = "#a /* 1 */\nb /* 2\n*/ c\n";
    source_buffer b{};
    load(b, text);
    EXPECT_EQ("#a" + std::string(8, ' '), next_directive(&b));
    EXPECT_EQ(nullptr, next_directive(&b));
    EXPECT_EQ(3, b.line);
    std::string after = "#a" + std::string(8, ' ') + '\0' + "b" + std::string(9, ' ') + "c\n";
    EXPECT_EQ(after, std::string(b.text, text.size()));
}

// The reader crosses ordinary text a word at a time; this one looks at every
// character, as the rules are written, and must agree with it everywhere.
static char* reference_next_directive(source_buffer* b)
{
    if (b->position >= b->end)
        return nullptr;
    char* p = b->position;
    // s is the start of the logical line. It moves only at a newline outside comments and
    // continuations, so a # after a multi-line comment doesn't begin a directive.
    char* s = p;
    char* const end = b->end;
    while (p < end) {
        if (p[0] == '/' && p + 1 < end && p[1] == '*') {
            p[0] = p[1] = ' ';
            p += 2;
            while (p < end && !(p[0] == '*' && p + 1 < end && p[1] == '/')) {
                if (*p == '\n')
                    ++b->line;
                *p++ = ' ';
            }
            // An unclosed comment still leaves s on its line, so a directive before it is returned
            // below.
            if (p >= end)
                break;
            p[0] = p[1] = ' ';
            p += 2;
        } else if (p[0] == '\\' && p + 1 < end && p[1] == '\n') {
            p[0] = p[1] = ' ';
            ++b->line;
            p += 2;
        } else if (*p == '\n') {
            ++b->line;
            if (*s == '#') {
                *p = '\0';
                // The null just written stops this scan at the line's end. A line with only blanks
                // after # is passed over, but keeps that null in place of its newline.
                const char* q = s + 1;
                while (*q == ' ' || *q == '\t')
                    ++q;
                if (*q) {
                    b->position = p + 1;
                    return s;
                }
            }
            s = ++p;
        } else {
            ++p;
        }
    }
    b->position = end;
    // When the text ends in a newline, s equals end and this reads the terminating null. An
    // unfinished last line isn't checked for content, so a bare # is returned here.
    return *s == '#' ? s : nullptr;
}

TEST(next_directive, agrees_with_a_character_at_a_time_reader_on_random_text)
{
    // Texts made mostly of the characters the rules care about, with nulls and
    // lengths on both sides of a word boundary.
    const char alphabet[] = {'#', '#', '/', '/', '*', '*', '\\', '\n', '\n', '\n',
                             ' ', '\t', 'a', 'b', '\r', '\0'};
    // A fixed seed makes every run test the same texts. It must not be zero, because the shifts
    // and xors would then yield zero forever.
    uint64_t seed = 12345;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 39.
        std::string text(next() % 40, ' ');
        for (char& c : text)
            c = alphabet[next() % sizeof alphabet];
        // Each reader gets its own copy, since both rewrite the text they walk.
        source_buffer fast{}, slow{};
        load(fast, text);
        load(slow, text);
        for (;;) {
            char* a = next_directive(&fast);
            char* b = reference_next_directive(&slow);
            // The copies lie at different addresses, so offsets from the start are compared, with
            // -1 standing for no line.
            ASSERT_EQ(a ? a - fast.text : -1, b ? b - slow.text : -1) << testing::PrintToString(text);
            ASSERT_EQ(slow.line, fast.line) << testing::PrintToString(text);
            ASSERT_EQ(slow.position - slow.text, fast.position - fast.text);
            if (!a)
                break;
        }
        // The explicit length keeps nulls in the comparison, both those from the alphabet and
        // those written over newlines.
        ASSERT_EQ(std::string(slow.text, text.size()), std::string(fast.text, text.size()))
            << testing::PrintToString(text);
    }
}

TEST(open_source, reads_whole_file)
{
    scratch_dir dir;
    dir.write("f.h", "x\n#include \"a.h\"\n");
    source_buffer* b = open_source(dir.at("f.h").c_str());
    ASSERT_NE(nullptr, b);
    // Two characters for "x\n" and fifteen for the include line make 17.
    EXPECT_EQ(b->text + 17, b->end);
    EXPECT_EQ('\0', *b->end);
    EXPECT_EQ(0, b->line);
    // The returned line points into the buffer, so it is checked before close_source.
    EXPECT_STREQ("#include \"a.h\"", next_directive(b));
    EXPECT_EQ(nullptr, next_directive(b));
    close_source(b);
}

TEST(open_source, unreadable_file_warns_and_gives_empty_text)
{
    scratch_dir dir;
    std::string missing = dir.at("missing.h");
    // Declared outside the lambda so that the buffer outlives the capture of stderr.
    source_buffer* b = nullptr;
    EXPECT_EQ("incscan: warning:  cannot open \"" + missing + "\"\n",
              stderr_of([&] { b = open_source(missing.c_str()); }));
    // Failure is reported by the warning, not by a null result; the caller still gets a buffer to
    // read and close.
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(b->text, b->end);
    EXPECT_EQ(nullptr, next_directive(b));
    close_source(b);
}

// Nothing writes to this pipe, and an ordinary blocking open for reading would wait for a writer,
// so a regression here shows up as a hang.
TEST(open_source, fifo_does_not_block)
{
    scratch_dir dir;
    std::string fifo = dir.at("pipe.h");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    source_buffer* b = open_source(fifo.c_str());
    EXPECT_EQ(nullptr, next_directive(b));
    close_source(b);
}
