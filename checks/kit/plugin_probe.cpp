// The plugin the kit's own checks run the kit with (kit_checks.cpp): three actions whose answers
// name the row that answered and the query it was given, and a page of four pieces, two of them
// left out when the page is embedded. Nothing here is any real plugin's, so no fork can make the
// kit's checks pass or fail.

#include "plugin.h"

#define PLUGIN_DESCRIPTION "The kit's own checks"
#define PLUGIN_VERSION "0.0.1-checks"

static void write_row(const char *row, const char *query)
{
    write_text("{\"ok\":true,\"row\":\"");
    write_text(row);
    write_text("\",\"query\":");
    json_str(query);
    write_text("}\n");
}

static void answer_first(const char *query) { write_row("first", query); }
static void answer_second(const char *query) { write_row("second", query); }
static void answer_third(const char *query) { write_row("third", query); }

constexpr plugin_action actions[] = {
    {"first", answer_first},
    {"second.2", answer_second},
    {"Third-3_x", answer_third},
};

constexpr page_piece page_pieces[] = {
    {"<!DOCTYPE html>\n<p>one</p>"},
    {"<a href='/'>back</a>", unless_embedded},
    {"<p>three</p>"},
    {"<p>four</p>", unless_embedded},
};
