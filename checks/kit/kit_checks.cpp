// The kit's own checks: its code (kit/main.cpp, kit/plugin.h) run in this process with a plugin of
// the checks' own (plugin_probe.cpp), so that what a fork does to its actions, its limits or its
// page can make them neither pass nor fail. They hold the query lookup, the JSON string writer and
// the dispatch to exact bytes; the black-box suite (checks/contract/) holds every build to the same
// through the host's own door.
//
// `make test` builds it with the sanitizers (build/kit_checks) and runs it: one line for each case
// that fails, then the counts. It ends non-zero when a case failed.

#undef PLUGIN_SOURCE
#define PLUGIN_SOURCE "checks/kit/plugin_probe.cpp"
#include "../support/in_process.h"

static int passed, failed;

// The bytes as a reader can see them: printable ASCII as it is, the rest as \xNN.
static std::string shown(std::string_view bytes)
{
    std::string text = "\"";
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text + "\"";
}

static void expect(std::string_view group, std::string_view name, std::string_view expected,
                   std::string_view got)
{
    if (expected == got) {
        passed++;
        return;
    }
    failed++;
    printf("FAIL %.*s: %s\n     expected %s\n     got      %s\n", int(group.size()), group.data(),
           shown(name).c_str(), shown(expected).c_str(), shown(got).c_str());
}

/* ==== Query parameter lookup ==== */

// What get_query_val leaves for a key: "found:" or "absent:", then the buffer up to its NUL.
static std::string lookup(const char *query, const char *key, size_t capacity)
{
    std::vector<char> out(capacity, 'X');
    const int found = get_query_val(query, key, out.data(), capacity);
    return (found == 1 ? "found:" : found == 0 ? "absent:" : "?:") + std::string(out.data());
}

static void check_finding()
{
    // [query, what the key "msg" finds]
    const std::pair<const char *, const char *> table[] = {
        {"msg=hi", "found:hi"},       {"msg=", "found:"},
        {"x=1", "absent:"},           {"msg", "absent:"},
        {"xmsg=1", "absent:"},        {"msgx=1&msg=2", "found:2"},
        {"ms=1&msg=2", "found:2"},    {"msg==1", "found:=1"},
        {"msg=a=b=c", "found:a=b=c"}, {"msg=1&msg=2", "found:1"},
        {"&&msg=2", "found:2"},       {"x=1&", "absent:"},
        {"x=1&&", "absent:"},         {"&", "absent:"},
        {"msg=a&", "found:a"},        {"Msg=up&msg=low", "found:low"},
        {"%6Dsg=1", "absent:"},       {"msg=a;b=c", "found:a;b=c"},
        {"x=msg=1", "absent:"},       {"", "absent:"},
    };
    for (const auto &[query, found] : table)
        expect("lookup finds the first parameter at a segment start", query, found,
               lookup(query, "msg", 512));
    expect("lookup finds the first parameter at a segment start", "(no query string)",
           "absent:", lookup(nullptr, "msg", 512));
}

static void check_decoding()
{
    // [raw value, decoded value]
    const std::pair<const char *, std::string_view> table[] = {
        {"a+b%21", "a b!"}, {"%zz", "%zz"},         {"100%", "100%"}, {"%4", "%4"},
        {"%", "%"},         {"%%41", "%A"},         {"%41%42", "AB"}, {"%2541", "%41"},
        {"%2B", "+"},       {"%2b%2F", "+/"},       {"%fF", "\xFF"},  {"%C3%A9", "\xC3\xA9"},
        {"%e9", "\xE9"},    {"%g1%1g", "%g1%1g"},   {"a%00b", "a"},   {"%00", ""},
        {"%26x", "&x"},     {"++", "  "},           {"%+1", "% 1"},   {"%\xFF%", "%\xFF%"},
        {"%09%0a", "\t\n"}, {"%7F%80", "\x7F\x80"},
    };
    for (const auto &[raw, decoded] : table)
        expect("lookup decodes once, left to right", raw, "found:" + std::string(decoded),
               lookup(("msg=" + std::string(raw)).c_str(), "msg", 512));
}

// A value is cut to capacity - 1 raw bytes before it is decoded: a sequence the bound cuts stays
// as its literal bytes. Checked at the bounds the kit's own buffers have and at the smallest.
static void check_cuts()
{
    for (const size_t capacity : {2, 16, 64, 256, 512}) {
        const size_t bound = capacity - 1;
        const auto a = [](size_t n) { return std::string(n, 'a'); };
        // [raw value, decoded value], for the rows whose padding fits the bound
        const std::pair<std::string, std::string> table[] = {
            {a(bound) + "%41", a(bound)},
            {a(bound - 1) + "%41", a(bound - 1) + "%"},
            {a(bound - 1) + "+b", a(bound - 1) + " "},
            {a(bound - 1) + "&xxx", a(bound - 1)},
            {a(bound) + "&x", a(bound)},
            {bound >= 2 ? a(bound - 2) + "%41" : "", bound >= 2 ? a(bound - 2) + "%4" : ""},
            {bound >= 3 ? a(bound - 3) + "%41" : "", bound >= 3 ? a(bound - 3) + "A" : ""},
            {bound >= 3 ? a(bound - 3) + "%00tail" : "", bound >= 3 ? a(bound - 3) : ""},
            {bound >= 3 ? a(bound - 3) + "%%41" : "", bound >= 3 ? a(bound - 3) + "%%4" : ""},
            {bound >= 5 ? a(bound - 5) + "%C3%A9" : "", bound >= 5 ? a(bound - 5) + "\xC3%A" : ""},
            {bound >= 5 ? a(bound - 5) + "%2541" : "", bound >= 5 ? a(bound - 5) + "%41" : ""},
        };
        for (const auto &[raw, decoded] : table) {
            const std::string name = "capacity " + std::to_string(capacity) + ": " + raw;
            expect("lookup cuts the raw value to its buffer", name, "found:" + decoded,
                   lookup(("msg=" + raw).c_str(), "msg", capacity));
        }
    }
}

/* ==== JSON string writer ==== */

static std::string written_by_json_str(const char *text)
{
    output_buffer buffer;
    start_output(buffer);
    json_str(text);
    return {buffer.bytes, output().used};
}

static void check_json_strings()
{
    constexpr std::string_view fffd = "\xEF\xBF\xBD"; // U+FFFD, for each maximal ill-formed part
    const std::string r1(fffd), r2 = r1 + r1, r3 = r2 + r1, r4 = r3 + r1;
    // [bytes, the JSON string written for them]
    const std::pair<const char *, std::string> table[] = {
        {"", "\"\""},
        {"plain text /", "\"plain text /\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {"\x01\x08\x0B\x0C\x1B\x1F", "\"\\u0001\\u0008\\u000b\\u000c\\u001b\\u001f\""},
        {"\x7F", "\"\x7F\""},
        {"\"\"\\\x01", "\"\\\"\\\"\\\\\\u0001\""},
        // Well-formed UTF-8 passes as it is, from the smallest to the largest of each length.
        {"\xC2\x80\xC3\xA9\xDF\xBF", "\"\xC2\x80\xC3\xA9\xDF\xBF\""},
        {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\""},
        {"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        // Each maximal subpart of an ill-formed sequence becomes one U+FFFD, as a browser reads it.
        {"\x80", "\"" + r1 + "\""},
        {"a\xFF"
         "b",
         "\"a" + r1 + "b\""},
        {"\xC0\xAF", "\"" + r2 + "\""},         // overlong "/"
        {"\xC1\xBF", "\"" + r2 + "\""},         // overlong
        {"\xE0\x80\x80", "\"" + r3 + "\""},     // overlong NUL in three bytes
        {"\xE0\x9F\xBF", "\"" + r3 + "\""},     // overlong
        {"\xF0\x80\x80\x80", "\"" + r4 + "\""}, // overlong in four bytes
        {"\xED\xA0\x80", "\"" + r3 + "\""},     // a surrogate
        {"\xF4\x90\x80\x80", "\"" + r4 + "\""}, // above U+10FFFF
        {"\xF5\x80", "\"" + r2 + "\""},
        {"\xC2", "\"" + r1 + "\""},         // cut at the end
        {"\xE2\x82", "\"" + r1 + "\""},     // cut at the end: one subpart
        {"\xE2\x82x", "\"" + r1 + "x\""},   // cut by an ASCII byte
        {"\xF0\x9F\x98", "\"" + r1 + "\""}, // cut at the end
        {"\xF0\x9F\x98\xC3\xA9", "\"" + r1 + "\xC3\xA9\""},
        {"\xE2\x82\"", "\"" + r1 + "\\\"\""},
    };
    for (const auto &[bytes, written] : table)
        expect("json_str escapes and repairs", bytes, written, written_by_json_str(bytes));
    expect("json_str escapes and repairs", "(null)", "\"\"", written_by_json_str(nullptr));

    // Every byte from 0x01 to 0xFF, one at a time: escaped, as it is, or one U+FFFD.
    for (int byte = 1; byte <= 0xFF; byte++) {
        const char text[] = {static_cast<char>(byte), '\0'};
        const std::string got = written_by_json_str(text);
        const bool plain = byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
        const bool escaped = byte < 0x20 || byte == '"' || byte == '\\';
        const bool well = plain     ? got == "\"" + std::string(text) + "\""
                          : escaped ? got.size() >= 4 && got[1] == '\\'
                                    : got == "\"" + r1 + "\"";
        expect("json_str writes every lone byte", text, "well written",
               well ? "well written" : got);
    }
}

/* ==== The output path ==== */

// An answer leaves in one write when it fits the output buffer, whatever the sizes of the texts it
// is made of, and whole and in order when it does not.
static void check_output()
{
    const size_t full = sizeof(output_buffer::bytes);
    const std::vector<size_t> table[] = {
        {1},           {full},         {full / 2 + 1, full / 2 - 1},
        {full - 1, 1}, {20000, 1, 7},  {1, full},
        {full, 1},     {3 * full + 5}, {full / 2, full, 3},
    };
    for (const std::vector<size_t> &sizes : table) {
        std::string name, expected;
        for (const size_t size : sizes) {
            name += std::to_string(size) + " ";
            expected += std::string(size, static_cast<char>('a' + expected.size() % 26));
        }
        captured_output.clear();
        captured_writes = 0;
        output_buffer buffer;
        start_output(buffer);
        size_t at = 0;
        for (const size_t size : sizes) {
            write_text({expected.data() + at, size});
            at += size;
        }
        finish_output();
        const bool one_write = expected.size() > full || captured_writes == 1;
        expect("an answer leaves whole, in one write when it fits the buffer", name, expected,
               one_write ? captured_output : std::to_string(captured_writes) + " writes");
    }
}

/* ==== Dispatch, through the checks' own plugin ==== */

constexpr std::string_view kit_json_header = "Content-Type: application/json; charset=utf-8\r\n"
                                             "Cache-Control: no-store\r\n"
                                             "X-Content-Type-Options: nosniff\r\n\r\n";
constexpr std::string_view kit_html_header = "Content-Type: text/html; charset=utf-8\r\n"
                                             "Cache-Control: no-store\r\n"
                                             "X-Content-Type-Options: nosniff\r\n\r\n";

static std::string answered_by(const char *row, const char *query)
{
    return std::string(kit_json_header) + "{\"ok\":true,\"row\":\"" + row + "\",\"query\":\"" +
           query + "\"}\n";
}

static std::string unknown(const char *action)
{
    return std::string(kit_json_header) +
           "{\"ok\":false,\"error\":\"unknown action\",\"action\":\"" + action +
           "\",\"supported\":[\"first\",\"second.2\",\"Third-3_x\"]}\n";
}

static void check_dispatch()
{
    const std::string page =
        std::string(kit_html_header) +
        "<!DOCTYPE html>\n<p>one</p><a href='/'>back</a><p>three</p><p>four</p>";
    const std::string embedded =
        std::string(kit_html_header) + "<!DOCTYPE html>\n<p>one</p><p>three</p>";
    const std::string long_action = "action=first" + std::string(60, 'x') + "yz";
    const std::string long_query = "action=second.2&x=" + std::string(3000, 'q'); // past 1 KiB
    // [first argument (null: none), environment, the whole answer]
    const struct {
        const char *argument;
        std::vector<std::string> environment;
        std::string answer;
    } table[] = {
        {"--meta", {}, "{\"name\":\"" PLUGIN_NAME "\",\"desc\":\"The kit's own checks\"}\n"},
        {nullptr,
         {"DV_PLUGIN_META=", "QUERY_STRING=action=first"},
         "{\"name\":\"" PLUGIN_NAME "\",\"desc\":\"The kit's own checks\"}\n"},
        {"-v", {"BOT_PASSWORD=x"}, "0.0.1-checks\n"},
        {nullptr, {"QUERY_STRING=format=json"}, answered_by("first", "format=json")},
        {nullptr, {"QUERY_STRING=action=&x=1"}, answered_by("first", "action=&x=1")},
        {nullptr, {"QUERY_STRING=action=%00"}, answered_by("first", "action=%00")},
        {nullptr, {"QUERY_STRING=action=first"}, answered_by("first", "action=first")},
        {nullptr,
         {"QUERY_STRING=x=%41&action=second.2"},
         answered_by("second", "x=%41&action=second.2")},
        {nullptr, {"QUERY_STRING=action=Third%2D3_x"}, answered_by("third", "action=Third%2D3_x")},
        {nullptr, {"QUERY_STRING=" + long_query}, answered_by("second", long_query.c_str())},
        {nullptr, {"QUERY_STRING=action=First"}, unknown("First")},
        {nullptr, {"QUERY_STRING=action=first%00x"}, answered_by("first", "action=first%00x")},
        {nullptr, {"QUERY_STRING=action=second"}, unknown("second")},
        {nullptr, {"QUERY_STRING=action=first "}, unknown("first ")},
        {nullptr,
         {"QUERY_STRING=" + long_action},
         unknown(("first" + std::string(58, 'x')).c_str())},
        {nullptr, {}, page},
        {nullptr, {"QUERY_STRING=embed=1"}, embedded},
        {nullptr, {"QUERY_STRING=embed=true&x"}, embedded},
        {nullptr, {"QUERY_STRING=embed=yes"}, page},
    };
    for (const auto &row : table) {
        std::string name = row.argument ? std::string(row.argument) + " " : "";
        for (const std::string &variable : row.environment)
            name += variable + " ";
        const Answer answer = run_in_process(row.environment, row.argument);
        expect("the kit answers with the plugin's table and pieces", name, row.answer,
               answer.output);
        expect("the kit answers with the plugin's table and pieces", name + "(exit, writes)", "0 1",
               std::to_string(answer.status) + " " + std::to_string(answer.writes));
    }
}

int main()
{
    check_finding();
    check_decoding();
    check_cuts();
    check_json_strings();
    check_output();
    check_dispatch();
    printf("kit checks: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
