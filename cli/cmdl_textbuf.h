// Growable text buffer in which everything the command-line parser prints is
// built before it is written in one piece.
#ifndef VANDREL_CLI_CMDL_TEXTBUF_H
#define VANDREL_CLI_CMDL_TEXTBUF_H

#include <stdint.h>

// How the buffer releases a text it holds: null keeps it, any other function
// is called with the text (cmdl_xfree for owned heap texts). CMDL_TEXT_COPY is
// only a request to cmdl_textbuf_set to copy the text; it is never called.
typedef void (*cmdl_release_fn)(void *text);
void cmdl_textbuf_copy_marker(void *text);
#define CMDL_TEXT_KEEP ((cmdl_release_fn)0)
#define CMDL_TEXT_FREE (&cmdl_xfree)
#define CMDL_TEXT_COPY (&cmdl_textbuf_copy_marker)

enum { CMDL_TEXTBUF_INLINE = 200 };

typedef struct cmdl_textbuf {
  char *text;               // current text, NUL-terminated
  cmdl_release_fn release;  // how the current text is released
  char inline_area[CMDL_TEXTBUF_INLINE + 1];
  char *heap;             // append area, allocated on demand
  int32_t heap_capacity;  // 0 when there is no heap area
  int32_t cached_length;  // length of the heap text at the last append
} cmdl_textbuf;

void cmdl_xfree(void *p);

cmdl_textbuf *cmdl_textbuf_new(void);
void cmdl_textbuf_set(cmdl_textbuf *b, const char *text, cmdl_release_fn mode);
const char *cmdl_textbuf_text(const cmdl_textbuf *b);
void cmdl_textbuf_release(cmdl_textbuf *b);
void cmdl_textbuf_append(cmdl_textbuf *b, const char *text);
void cmdl_textbuf_append_char(cmdl_textbuf *b, char c);
void cmdl_textbuf_printf(cmdl_textbuf *b, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void cmdl_textbuf_reset(cmdl_textbuf *b);
void cmdl_textbuf_free(cmdl_textbuf *b);

#endif
