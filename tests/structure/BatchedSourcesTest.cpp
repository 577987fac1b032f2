// Test programs compiled in batches (kivo_add_test ... UNITY): the sources of one batch share a
// translation unit, so their file-local names meet. A helper of one name in two files is an error
// at best and a silently chosen overload at worst. Each such source therefore keeps its own names
// in a namespace named after the file (FooBarTest.cpp: foo_bar_test), opens no anonymous
// namespace and declares nothing else outside it but gtest's TEST macros. The checker is tried on
// made-up sources first, then run over the sources the build lists as batched.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace batched_sources_test {

// FooBarTest.cpp -> foo_bar_test; SocketIOTlsTest.cpp -> socket_io_tls_test.
std::string ownNamespace(const std::string& file)
{
    // The folders are dropped here, so two sources with the same file name in different folders
    // get the same namespace. The last test reports that when both belong to one target.
    const std::string stem = fs::path(file).stem().string();
    std::string name;
    for (size_t i = 0; i < stem.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(stem[i]);
        if (std::isupper(c) && i > 0) {
            const bool afterLower = std::islower(static_cast<unsigned char>(stem[i - 1]))
                || std::isdigit(static_cast<unsigned char>(stem[i - 1]));
            const bool beforeLower = i + 1 < stem.size() && std::islower(static_cast<unsigned char>(stem[i + 1]));
            if (afterLower || (beforeLower && std::isupper(static_cast<unsigned char>(stem[i - 1]))))
                name += '_';
        }
        name += static_cast<char>(std::tolower(c));
    }
    return name;
}

// The text with comments, string and character literals blanked out (line breaks kept), so that
// braces and words in them do not count.
std::string code(const std::string& text)
{
    // The scan reads text and writes to this copy. Both keep the same length, so an offset in one
    // is valid in the other, and characters already blanked never affect the scan.
    std::string out = text;
    size_t i = 0;
    const auto blank = [&](size_t from, size_t to) {
        // The bound on out.size() matters for a literal left open at the end of the text, where
        // the caller passes an end beyond the last character.
        for (size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    while (i < text.size()) {
        // Whichever construct starts first wins, because each branch moves i past all it blanks. A
        // quote inside a comment opens no literal, and "//" inside a string opens no comment.
        if (text.compare(i, 2, "//") == 0) {
            const size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? text.size() : end);
            i = end == std::string::npos ? text.size() : end;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (text.compare(i, 2, "R\"") == 0
                   && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            const size_t open = text.find('(', i + 2);
            if (open == std::string::npos)
                break;
            // A raw string ends at its own delimiter, not at the first quote. For R"x(a)x" the
            // text between the quote and the parenthesis is x, so the closing sequence is )x" and
            // quotes or braces before it are blanked with the rest.
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const size_t end = text.find(close, open);
            const size_t stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i, stop);
            i = stop;
        } else if (text[i] == '"'
                   || (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A quote, unless it separates digits (1'000).
            const char quote = text[i];
            size_t k = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal. A line break does end it, which keeps a stray quote from blanking the lines
            // below.
            while (k < text.size() && text[k] != quote && text[k] != '\n')
                k += text[k] == '\\' ? 2 : 1;
            blank(i, k + 1);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// What in one batched source breaks the rule, one line each; empty when it keeps it.
std::vector<std::string> breaches(const std::string& file, const std::string& text)
{
    // The opening brace must stand on the same line. An alias such as "namespace fs = ..." or a
    // using directive does not match and is judged as an ordinary declaration. Group 2 holds the
    // whole name, with any "::" parts.
    static const std::regex namespaceOpen(R"(^\s*(inline\s+)?namespace\s*([A-Za-z_][A-Za-z0-9_:]*)?\s*\{)");
    static const std::regex testMacro(
        R"(^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|TYPED_TEST_SUITE|REGISTER_TYPED_TEST_SUITE_P|TYPED_TEST_SUITE_P)\s*\()");
    const std::string own = ownNamespace(file);
    std::vector<std::string> found;
    // The brace depth at which each open namespace's body lies, and whether it is the file's own.
    struct Frame {
        int depth;
        bool own;
    };
    std::vector<Frame> namespaces;
    // Depth reached before the current line; the braces of a line are counted after the line has
    // been judged.
    int depth = 0;
    bool opensOwn = false;
    bool continuing = false; // the line goes on with a declaration begun on an earlier line
    // The verdict on the line that began the declaration, applied to the lines that continue it.
    bool continuingAllowed = false;
    // Blanking keeps the line breaks, so the line numbers reported are those of the source itself.
    std::istringstream lines(code(text));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t first = line.find_first_not_of(" \t");
        // True directly in the innermost open namespace, or at file level when none is open. Lines
        // inside function and class bodies lie deeper and are not judged.
        const bool atNamespaceScope = depth == (namespaces.empty() ? 0 : namespaces.back().depth);
        std::smatch match;
        if (first != std::string::npos && line[first] != '#' && atNamespaceScope) {
            if (std::regex_search(line, match, namespaceOpen)) {
                const std::string name = match[2];
                // An anonymous namespace is a breach even inside the file's own namespace.
                if (name.empty())
                    found.push_back(file + ":" + std::to_string(number)
                                    + ": an anonymous namespace, shared with the batch; use namespace " + own);
                // The "::" in the suffix test makes the name match as a whole component:
                // kivo::test::meeting_test counts as meeting_test, while
                // kivo::test::big_meeting_test does not. A namespace nested in the file's own one
                // inherits its permission in the frame pushed below.
                const bool isOwn = name == own || name.ends_with("::" + own);
                opensOwn |= isOwn;
                // The body opens with the brace on this line.
                namespaces.push_back({depth + 1, isOwn || (!namespaces.empty() && namespaces.back().own)});
                continuing = false;
            } else if (line[first] == '}' || line[first] == '{' || line[first] == ';') {
                // A leading brace or semicolon declares nothing by itself. It also ends a pending
                // declaration, such as "static int count()" with its body starting on the next
                // line.
                continuing = false;
            } else {
                const bool inOwn = !namespaces.empty() && namespaces.back().own;
                // A continuing line would fail if judged alone: the second line of
                // "TEST(MeetingTest," and "Counts)" names no macro, so it takes the verdict of the
                // first.
                const bool allowed = continuing ? continuingAllowed : inOwn || std::regex_search(line, testMacro);
                if (!allowed)
                    found.push_back(file + ":" + std::to_string(number) + ": declared outside namespace " + own + ": "
                                    + line.substr(first));
                const size_t last = line.find_last_not_of(" \t\r");
                const char end = line[last];
                // A line ending in anything but a semicolon or a brace leaves its declaration
                // open, as "QJsonObject profileJson(int id," does with its comma.
                continuing = end != ';' && end != '{' && end != '}';
                continuingAllowed = allowed;
            }
        }
        // This runs for every line, judged or not, or the depth would drift. A frame pushed above
        // expects depth + 1, which the brace on that same line now brings about.
        for (const char c : line) {
            if (c == '{') {
                ++depth;
            } else if (c == '}') {
                --depth;
                // One pop per closing brace is enough, since a nested form like a::b opens one
                // brace and pushes one frame.
                if (!namespaces.empty() && depth < namespaces.back().depth)
                    namespaces.pop_back();
            }
        }
    }
    // Needed apart from the checks on each line: a source holding nothing but TEST macros passes
    // those and still breaks the rule.
    if (!opensOwn)
        found.push_back(file + ": opens no namespace " + own);
    return found;
}

// The build's list of batched sources: "<target> <absolute path>" per line.
std::map<std::string, std::vector<std::string>> batchedSources()
{
    std::map<std::string, std::vector<std::string>> targets;
    // A list that cannot be opened gives an empty map, which the last test treats as a failure.
    // Reading with >> splits at white space, so neither target nor path may contain any.
    std::ifstream in(KIVO_BATCHED_SOURCES);
    std::string target;
    std::string path;
    while (in >> target >> path)
        targets[target].push_back(path);
    return targets;
}

// An unreadable file gives empty text, which breaches() then reports as opening no namespace.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BatchedSourcesTest, NamesPerFile)
{
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"tests/common/Models/MeetingTest.cpp", "meeting_test"},
        {"tests/push/SocketIOTlsTest.cpp", "socket_io_tls_test"},
        {"tests/common/Categories/URLParametersTest.cpp", "url_parameters_test"},
        {"tests/platform/KeyedArchiverTest.cpp", "keyed_archiver_test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ownNamespace(c.file), c.name) << c.file;
}

TEST(BatchedSourcesTest, TheCheckerFindsNamesOutsideTheFilesNamespace)
{
    // head opens two namespaces and tail closes both, so text placed between them lies in the
    // file's own namespace.
    const std::string head = "#include \"x.h\"\n\nnamespace kivo::test {\nnamespace meeting_test {\n";
    const std::string tail = "\n} // namespace meeting_test\n} // namespace kivo::test\n";
    const struct {
        const char* name;
        std::string text;
        bool breaks;
    } cases[] = {
        {"helpers, fixtures and tests in the file's namespace",
         head
             + "static QJsonObject profileJson(int id)\n{\n    return {{\"id\", id}};\n}\n\n"
               "class MeetingTest : public ::testing::Test {\n};\n\nTEST_F(MeetingTest, A)\n{\n}\n"
             + tail,
         false},
        {"an anonymous namespace", "namespace {\nint count() { return 1; }\n} // namespace\n", true},
        {"an anonymous namespace inside the file's",
         head + "namespace {\nint count() { return 1; }\n} // namespace\n" + tail, true},
        {"a static helper before the file's namespace",
         "static int count()\n{\n    return 1;\n}\nnamespace meeting_test {\n} // namespace meeting_test\n", true},
        {"a helper in the shared namespace",
         "namespace kivo::test {\nQJsonObject profileJson(bool on);\nnamespace meeting_test {\n}\n}\n", true},
        {"an alias after the file's namespace",
         head + tail + "namespace kivo::test {\nusing Profiles = QList<int>;\n}\n", true},
        {"a using directive at the top", "using namespace kivo;\nnamespace meeting_test {\n}\n", true},
        {"a declaration over two lines outside",
         "QJsonObject profileJson(int id,\n                        bool on);\nnamespace meeting_test {\n}\n", true},
        {"tests outside, over two lines",
         "namespace meeting_test {\nint count();\n}\nTEST(MeetingTest,\n     Counts)\n{\n    EXPECT_EQ(1, 1);\n}\n",
         false},
        {"braces and words in comments and texts",
         head + "// namespace {\nconst char* text = \"namespace { int x; }\";\n/* namespace {\n */\n" + tail, false},
        {"a raw text", head + "const char* json = R\"({\"a\": {}})\";\n" + tail, false},
        {"the nested form of the file's namespace", "namespace kivo::test::meeting_test {\nint count();\n}\n", false},
        {"no namespace of its own", "namespace kivo::test {\n}\n", true},
    };
    // The file name is the same for all cases, which makes meeting_test the expected namespace
    // throughout. The comparison covers whether there is a breach, not which lines are named.
    for (const auto& c : cases)
        EXPECT_EQ(!breaches("tests/common/Models/MeetingTest.cpp", c.text).empty(), c.breaks) << c.name;
}

TEST(BatchedSourcesTest, EveryBatchedSourceKeepsItsNamesToItself)
{
    const auto targets = batchedSources();
    // With an empty list the loops below would check nothing and the test would pass.
    ASSERT_FALSE(targets.empty()) << "no batched sources listed in " << KIVO_BATCHED_SOURCES;
    for (const auto& [target, sources] : targets) {
        // Kept per target, since sources of different targets never share a translation unit and
        // may use the same namespace name.
        std::map<std::string, std::string> owners;
        for (const std::string& source : sources) {
            const std::string own = ownNamespace(source);
            if (const auto other = owners.find(own); other != owners.end())
                ADD_FAILURE() << target << ": " << source << " and " << other->second << " both take namespace " << own;
            // emplace leaves an existing entry alone, so each later duplicate is reported against
            // the first source that took the name.
            owners.emplace(own, source);
            for (const std::string& breach : breaches(source, readFile(source)))
                ADD_FAILURE() << target << ": " << breach;
        }
    }
}

} // namespace batched_sources_test
