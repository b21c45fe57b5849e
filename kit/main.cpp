// Where every run of a Bot plugin begins: the host contract's side of the plugin, the same in every
// plugin made from this kit. The host runs the executable once per question, CGI-style:
//
//   plugin_NAME --meta            the meta record, by which the host lists the plugin
//   plugin_NAME --version | -v    the version line
//   QUERY_STRING='action=...'     a JSON answer, from the plugin's table of actions
//   QUERY_STRING=''               the page, from the plugin's page pieces
//
// When the host configures a node password (BOT_PASSWORD), every HTTP request must present it, in
// the X-Bot-Password header, as a bearer token or as the query parameter pwd.
//
// The build compiles this file, which reads the plugin's own (PLUGIN_SOURCE, src/plugin_NAME.cpp):
// one translation unit, in which the plugin's file says what it is and this one answers with it.
// kit/plugin.h says what that file defines and what it may call. Nothing is read but the arguments
// and the environment, the heap is never touched and nothing goes to standard error. Failures are
// answers: the exit status is 0, and 1 only when the answer could not be delivered whole.

#include "plugin.h"

#if !defined(PLUGIN_SOURCE)
#error "PLUGIN_SOURCE is not defined: build with make, which names src/plugin_NAME.cpp"
#endif
#include PLUGIN_SOURCE
// An error on the next line is the plugin's: its file ends inside a declaration.
static_assert(true, "the end of src/plugin_NAME.cpp: is a ';' or a '}' missing there?");

/* ==== Limits ==== */
// Request values are read into buffers of these sizes, their NUL included: a longer value is cut.

constexpr size_t action_capacity = 64;    // the action's name
constexpr size_t password_capacity = 256; // the pwd parameter
constexpr size_t embed_capacity = 16;     // the embed parameter: "1" or "true"

/* ==== What the plugin said of itself ==== */

#if !defined(PLUGIN_DESCRIPTION) || !defined(PLUGIN_VERSION)
#error "the plugin's source defines PLUGIN_DESCRIPTION and PLUGIN_VERSION as string literals"
#endif

// Whether every byte of `text` stands in a JSON string as it is, and it holds no line break.
constexpr bool is_plain_json_text(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
            return false;
    return true;
}
static_assert(is_plain_json_text(PLUGIN_DESCRIPTION) && is_plain_json_text(PLUGIN_VERSION),
              "PLUGIN_DESCRIPTION and PLUGIN_VERSION hold no double quote, backslash or control "
              "byte: they stand in JSON as written");

constexpr bool is_action_name(std::string_view name)
{
    if (name.empty() || name.size() >= action_capacity)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// Whether each action can be asked for: a name a request can send, and no name twice.
constexpr bool actions_can_be_asked(const plugin_action *table, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (!is_action_name(table[i].name) || table[i].answer == nullptr)
            return false;
        for (size_t j = 0; j < i; j++)
            if (table[j].name == table[i].name)
                return false;
    }
    return count > 0;
}
static_assert(actions_can_be_asked(actions, std::size(actions)),
              "actions[]: at least one row; each a writer and a name of 1 to 63 letters, digits, "
              "'-', '_' or '.', no name twice");
static_assert(std::size(page_pieces) < piece_capacity,
              "the page has more pieces than one gathering write sends (piece_capacity)");

constexpr std::string_view meta_record =
    "{\"name\":\"" PLUGIN_NAME "\",\"desc\":\"" PLUGIN_DESCRIPTION "\"}\n";
constexpr std::string_view version_line = PLUGIN_VERSION "\n";

/* ==== Header blocks ==== */

constexpr std::string_view json_header = "Content-Type: application/json; charset=utf-8\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "X-Content-Type-Options: nosniff\r\n"
                                         "\r\n";

constexpr std::string_view html_header = "Content-Type: text/html; charset=utf-8\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "X-Content-Type-Options: nosniff\r\n"
                                         "\r\n";

// The host takes the HTTP status from the Status line and relays the JSON body as it is.
constexpr std::string_view refusal = "Status: 401 Unauthorized\r\n"
                                     "Content-Type: application/json; charset=utf-8\r\n"
                                     "Cache-Control: no-store\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "\r\n"
                                     "{\"ok\":false,\"error\":\"invalid node password\"}\n";

static_assert(json_header.size() == 107,
              "json_header changed: the host's JSON header block is 107 bytes");
static_assert(html_header.size() == 100,
              "html_header changed: the host's HTML header block is 100 bytes");
static_assert(refusal.size() == 178, "refusal changed: the host's 401 answer is 178 bytes");

/* ==== Node password gate ==== */

// Whether the two strings hold the same bytes. The time taken depends on the lengths alone, never
// on where the first difference lies, so the password cannot be found out byte by byte. A value
// that could not be read whole is the same as nothing: an over-long password or credential closes
// the gate rather than opening it.
static bool same_secret(const char *offered, const char *secret)
{
    if (offered == unreadable_value || secret == unreadable_value)
        return false;
    const size_t offered_length = strlen(offered), secret_length = strlen(secret);
    unsigned difference = offered_length != secret_length;
    for (size_t i = 0; i < offered_length; i++)
        difference |= static_cast<unsigned char>(offered[i]) ^
                      static_cast<unsigned char>(secret[i < secret_length ? i : 0]);
    return difference == 0;
}

// The token of an Authorization value in the form "Bearer <token>", with spaces (not tabs) allowed
// before the scheme and after it; nullptr for any other form.
static const char *bearer_token(const char *authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    while (*authorization == ' ')
        authorization++;
    if (strncmp(authorization, scheme.data(), scheme.size()) != 0)
        return nullptr;
    authorization += scheme.size();
    while (*authorization == ' ')
        authorization++;
    return authorization;
}

// Whether the request presents the node password, checked in the order the host documents: the
// X-Bot-Password header, a bearer token, then the first `pwd` parameter of the query string. Any
// of the three may be absent (nullptr).
static bool presents_node_password(const char *node_password, const char *password_header,
                                   const char *authorization, const char *query)
{
    if (password_header != nullptr && same_secret(password_header, node_password))
        return true;
    if (authorization != nullptr) {
        const char *token = bearer_token(authorization);
        if (token != nullptr && same_secret(token, node_password))
            return true;
    }
    char pwd[password_capacity];
    return get_query_val(query, "pwd", pwd, sizeof pwd) == 1 && same_secret(pwd, node_password);
}

// Returns when no node password (BOT_PASSWORD) is configured or the request presents it; otherwise
// writes the 401 answer and ends the process (the host reads the refusal from the Status line). A
// password that is set but could not be read whole still asks for one, which nothing then matches.
// Either may be absent (nullptr); the credentials matter only behind a node password, so the gate
// reads them.
[[gnu::noinline]] static void require_node_auth(const char *node_password, const char *query)
{
    if (node_password == nullptr || (node_password[0] == '\0' && node_password != unreadable_value))
        return;
    if (presents_node_password(node_password, environment_variable("HTTP_X_BOT_PASSWORD"),
                               environment_variable("HTTP_AUTHORIZATION"), query))
        return;
    send_pieces(&refusal, 1);
    exit(output().exit_status);
}

/* ==== JSON mode ==== */

// The answer to an action the plugin does not have: `ok` false, the action as decoded and cut, and
// the names of the actions it has, from its table.
static void write_unknown_action(const char *action)
{
    write_text("{\"ok\":false,\"error\":\"unknown action\",\"action\":");
    json_str(action);
    write_text(",\"supported\":[");
    for (size_t i = 0; i < std::size(actions); i++) {
        write_text(i == 0 ? "\"" : ",\"");
        write_text(actions[i].name);
        write_text("\"");
    }
    write_text("]}\n");
}

// Writes the answer to a JSON request: the action it names, the first of the table when it names
// none (no action, or an empty one), or the unknown-action answer.
static void write_json(const char *query)
{
    char action[action_capacity];
    get_query_val(query, "action", action, sizeof action);
    write_text(json_header);
    const std::string_view asked = action;
    const plugin_action *chosen = asked.empty() ? &actions[0] : nullptr;
    for (size_t i = 0; chosen == nullptr && i < std::size(actions); i++)
        if (actions[i].name == asked)
            chosen = &actions[i];
    if (chosen != nullptr)
        chosen->answer(query);
    else
        write_unknown_action(action);
}

// The answer again, with room for all of it, further down the stack.
[[gnu::noinline]] static int write_json_whole(const char *query)
{
    output_buffer buffer;
    start_output(buffer);
    write_json(query);
    return finish_output();
}

// Most answers fit the first, small buffer, and the run's stack stays in the page the kernel gave
// it (docs/performance.md); one that does not is made again. A writer is then called twice, and
// writes the same answer each time: the second is sent.
static int mode_json(const char *query)
{
    first_buffer buffer;
    start_output(buffer);
    write_json(query);
    return output().cut ? write_json_whole(query) : finish_output();
}

/* ==== HTML mode ==== */

// Writes the page, its header block and then its pieces in one gathering write; a piece shown
// unless_embedded is left out when the host embeds the page. Returns the exit status.
[[gnu::noinline]] static int mode_html(int embed)
{
    std::string_view pieces[std::size(page_pieces) + 1];
    size_t count = 0;
    pieces[count++] = html_header;
    for (const page_piece &piece : page_pieces)
        if (embed == 0 || piece.shown != unless_embedded)
            pieces[count++] = piece.text;
    send_pieces(pieces, count);
    return output().exit_status;
}

/* ==== Entry ==== */

static bool is_argument(const char *argument, std::string_view expected)
{
    return argument != nullptr && argument == expected;
}

int main(int argc, char **argv)
{
    prepare_output();
    const char *first_argument = argc > 1 ? argv[1] : nullptr;

    // The meta record wins over everything when the host asks for it through the environment.
    if (environment_variable("DV_PLUGIN_META") != nullptr ||
        is_argument(first_argument, "--meta")) {
        send_pieces(&meta_record, 1);
        return output().exit_status;
    }
    if (is_argument(first_argument, "--version") || is_argument(first_argument, "-v")) {
        send_pieces(&version_line, 1);
        return output().exit_status;
    }

    // Any other argument is ignored: the run is an HTTP request, whose query string (raw) is read
    // once, here: cut where it is longer than the platform holds (Windows). Cutting it can only
    // shorten a pwd value, which then matches only a password that its sender already knew.
    const char *query = environment_variable("QUERY_STRING", true);
    require_node_auth(environment_variable("BOT_PASSWORD"), query);
    if (query != nullptr &&
        (strstr(query, "action=") != nullptr || strstr(query, "format=json") != nullptr))
        return mode_json(query);

    char embed[embed_capacity];
    get_query_val(query, "embed", embed, sizeof embed);
    return mode_html(strcmp(embed, "1") == 0 || strcmp(embed, "true") == 0);
}
