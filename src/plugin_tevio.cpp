// tevio: a plugin for the Bot host, and the reference from which plugins of its kind are made.
//
// The host runs the plugin once per HTTP request, CGI-style, and relays what it writes. It answers
// two JSON actions, "info" (live facts about the node) and "echo" (a message and its length), and
// serves a themed page whose script calls them back through the host.
//
// This file is the plugin's own: who it is, its actions and its page. Its name is this file's name,
// src/plugin_NAME.cpp, from which the build makes PLUGIN_NAME and the executable's name. The rest
// of the program is the kit's, the same in every plugin made from this one: kit/main.cpp answers
// the host (the meta record, the version, the node password, which action or the page) with what
// this file says, and kit/plugin.h lists what this file defines and may call; what differs
// between operating systems is the platform layer in platform/. The page's texts are the files in
// src/page/.

#include "plugin.h"

/* ==== Who it is ==== */

// The version stands in the version line, the info record and the page's top bar (src/page/).
#define PLUGIN_VERSION "1.1.0"

// The one line by which the host lists the plugin, beside its name.
#define PLUGIN_DESCRIPTION "Starter demo"

/* ==== Limits ==== */

constexpr size_t msg_capacity = 512; // echo's message, its NUL included: 511 bytes of the request

/* ==== The info record ==== */

constexpr std::string_view info_record_start =
    "{\"ok\":true,\"plugin\":\"plugin_" PLUGIN_NAME "\",\"slug\":\"" PLUGIN_NAME
    "\",\"version\":\"" PLUGIN_VERSION "\",\"node\":{";

// Hints for a developer who runs the plugin by hand; the install text ends with a space.
constexpr std::string_view info_record_hints =
    ",\"hints\":{"
    "\"next_step\":\"Edit src/plugin_" PLUGIN_NAME ", then run `make` (or `make musl win64`)\","
    "\"install\":\"cp plugin_" PLUGIN_NAME " ~/.dorvanel/plugins/ \","
    "\"docs\":\"See README.md for the 3-mode contract and the fork workflow\","
    "\"verify\":\"plugin_" PLUGIN_NAME " --meta && QUERY_STRING='action=info' plugin_" PLUGIN_NAME
    "\"}";

// The node the plugin runs on, and the raw query string the request came with.
static void write_info_record(const char *query)
{
    char host_name[host_name_capacity];
    read_host_name(host_name);
    char utc[utc_capacity];
    format_utc_now(utc);

    write_text(info_record_start);
    write_text("\"hostname\":");
    json_str(host_name);
    write_text(",\"os\":");
    json_str(target_os);
    write_text(",\"arch\":");
    json_str(target_arch);
    write_text(",\"libc\":");
    json_str(target_libc);
    write_text(",\"pid\":");
    write_decimal(current_process_id());
    write_text(",\"utc\":");
    json_str(utc);
    write_text("},\"query_string\":");
    json_str(query);
    write_text(info_record_hints);
    write_text("}\n");
}

/* ==== The echo ==== */

// The message `msg`, decoded, and its length in bytes.
static void write_echo(const char *query)
{
    char msg[msg_capacity];
    get_query_val(query, "msg", msg, sizeof msg);
    write_text("{\"ok\":true,\"action\":\"echo\",\"msg\":");
    json_str(msg);
    write_text(",\"len\":");
    write_decimal(strlen(msg));
    write_text("}\n");
}

/* ==== Actions ==== */

// What a JSON request may ask for, one action a line; the first answers a request that names no
// action.
// clang-format off
constexpr plugin_action actions[] = {
    {"info", write_info_record},
    {"echo", write_echo},
};
// clang-format on

/* ==== The page ==== */
// The files in src/page/, each a text page::NAME_EXTENSION made by the build (style.css is
// page::style_css), sent whole in this order after the header block. The build stops, naming the
// file, when a file in src/page/ is not among them. No piece holds a double quote.

namespace page {
#include "page.inc"
}

// One piece a line, so that a piece added or moved is one line of a diff.
// clang-format off
constexpr page_piece page_pieces[] = {
    {page::head_html},
    {page::style_css},
    {page::body_html},
    {page::back_html, unless_embedded}, // the bar back to the host's front page
    {page::top_html},
    {page::node_html},
    {page::echo_html},
    {page::guide_html},
    {page::script_js},
    {page::end_html},
};
// clang-format on
