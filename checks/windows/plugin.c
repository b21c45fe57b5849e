/* A small plugin for Windows, right but for the fault its build names. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
/* FAULT left undefined counts as 0 in #if, so a build that names none of these three compiles no
   fault branch. */
#define HANGS 1
#define RETRIES 2
#define NO_GATE 3

/* Returns 1 only when every byte reached stdout, so each caller's !put(...) exits 0 on success and
   1 otherwise; under RETRIES it tries again every 10 ms until fwrite and fflush both succeed. */
static int put(const char *text) {
  size_t length = strlen(text);
#if FAULT == RETRIES
  while (fwrite(text, 1, length, stdout) != length || fflush(stdout) != 0) { clearerr(stdout); Sleep(10); }
  return 1;
#endif
  return fwrite(text, 1, length, stdout) == length;
}

int main(int argc, char **argv) {
  /* Binary mode keeps Windows text mode from turning each "\r\n" of the header blocks into
     "\r\r\n". */
  _setmode(_fileno(stdout), _O_BINARY);
  const char *query = getenv("QUERY_STRING");
  if ((argc > 1 && strcmp(argv[1], "--meta") == 0) || getenv("DV_PLUGIN_META")) return !put("{\"name\":\"broken\",\"desc\":\"a broken plugin\"}\n");
  if (argc > 1 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-v") == 0)) return !put("1.0.0\n");
  int json = query && (strstr(query, "action=") || strstr(query, "format=json"));
#if FAULT == HANGS
  /* The child gets argv[1] "child" and inherits QUERY_STRING, so it skips this block and waits
     below. */
  if (json && argc < 2) {
    /* A child that waits for ever too, started as itself with one argument more. */
    STARTUPINFOA start = {sizeof start};
    PROCESS_INFORMATION child;
    char line[MAX_PATH + 16];
    snprintf(line, sizeof line, "\"%s\" child", argv[0]);
    CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &start, &child);
  }
  if (json) for (;;) Sleep(1000);
#endif
  const char *password = getenv("BOT_PASSWORD");
#if FAULT != NO_GATE
  /* Any non-empty BOT_PASSWORD gets the 401 answer; no credential is compared. */
  if (password && *password) return !put("Status: 401 Unauthorized\r\nContent-Type: application/json\r\n\r\n{\"ok\":false,\"error\":\"unauthorized\"}\n");
#endif
  if (json) return !put("Content-Type: application/json\r\n\r\n{\"ok\":true}\n");
  return !put("Content-Type: text/html\r\n\r\n<!doctype html><title>broken</title><p>a page</p></html>\n");
}
