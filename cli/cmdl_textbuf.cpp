// Growable text buffer: short texts set whole live in the inline area,
// appended text always lives in the heap area.
#include "cli/cmdl_textbuf.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cmdl.h"

// This function is used only for its address, as the CMDL_TEXT_COPY request.
void cmdl_textbuf_copy_marker(void *) {}

namespace {

// Heap areas above this size are not kept for reuse once another text is set.
const int32_t keep_heap_limit = 500;

void drop_heap(cmdl_textbuf *b) {
  cmdl_xfree(b->heap);
  b->heap = nullptr;
  b->heap_capacity = 0;
  // cached_length describes only the heap text, so it is cleared along with it.
  b->cached_length = 0;
}

// Makes room for n more bytes (new length + NUL) and returns where to write them.
char *make_room(cmdl_textbuf *b, size_t n) {
  // When the current text is not in the heap, its length is measured afresh; a heap larger than
  // keep_heap_limit is dropped first.
  if (b->text != b->heap) {
    if (b->heap && b->heap_capacity > keep_heap_limit) drop_heap(b);
    b->cached_length = (int32_t)strlen(b->text);
  } else if (b->heap[b->cached_length] != '\0') {
    b->cached_length = (int32_t)strlen(b->heap);
  }
  // n already includes the NUL, so needed is reaching the capacity also forces growth.
  size_t needed = n + (size_t)b->cached_length;
  if (needed >= (size_t)b->heap_capacity) {
    // For example, needed 50 gives 200 bytes and needed 150 gives 300.
    size_t capacity = needed < 100 ? 200 : needed * 2;
    char *area = (char *)cmdl_xcalloc(capacity, 1);
    memcpy(area, b->text, (size_t)b->cached_length);
    if (b->text == b->heap) b->text = area;  // the old area is freed below, not released
    cmdl_xfree(b->heap);
    b->heap = area;
    b->heap_capacity = (int32_t)capacity;
  } else if (b->text != b->heap) {
    // The existing heap is reused by copying the current text and its NUL into it.
    memcpy(b->heap, b->text, (size_t)b->cached_length + 1);
  }
  if (b->text != b->heap) {
    // The previous text is released only after it has been copied, and release then resets to
    // KEEP.
    cmdl_textbuf_release(b);
    b->text = b->heap;
  }
  return b->heap + b->cached_length;
}

void append_bytes(cmdl_textbuf *b, const char *text, size_t length) {
  char *at = make_room(b, length + 1);
  memcpy(at, text, length);
  at[length] = '\0';
  b->cached_length += (int32_t)length;
}

}  // namespace

cmdl_textbuf *cmdl_textbuf_new(void) {
  cmdl_textbuf *b = (cmdl_textbuf *)cmdl_xcalloc(1, sizeof(cmdl_textbuf));
  b->text = b->inline_area;
  b->release = CMDL_TEXT_KEEP;
  return b;
}

// The new text is installed before the old one is released, so setting from the buffer's own
// inline text works; memmove handles the overlap.
void cmdl_textbuf_set(cmdl_textbuf *b, const char *text, cmdl_release_fn mode) {
  char *old_text = b->text;
  cmdl_release_fn old_release = b->release;
  if (!text) {
    b->inline_area[0] = '\0';
    b->text = b->inline_area;
    b->release = CMDL_TEXT_KEEP;
  } else if (mode == CMDL_TEXT_COPY) {
    size_t length = strlen(text);
    if (length > CMDL_TEXTBUF_INLINE) {
      char *copy = (char *)cmdl_xmalloc(length + 1);
      memcpy(copy, text, length + 1);
      b->text = copy;
      b->release = CMDL_TEXT_FREE;
    } else {
      memmove(b->inline_area, text, length + 1);
      b->text = b->inline_area;
      b->release = CMDL_TEXT_KEEP;
    }
  } else {
    b->text = const_cast<char *>(text);
    b->release = mode;
  }
  // The heap text is never passed to release; the next line frees it through drop_heap.
  if (old_text != b->text && old_release && old_text != b->heap) old_release(old_text);
  if (b->heap && b->text != b->heap) drop_heap(b);
}

const char *cmdl_textbuf_text(const cmdl_textbuf *b) { return b->text; }

void cmdl_textbuf_release(cmdl_textbuf *b) {
  if (b->release && b->text != b->heap) b->release(b->text);
  b->release = CMDL_TEXT_KEEP;
}

void cmdl_textbuf_append(cmdl_textbuf *b, const char *text) { append_bytes(b, text, strlen(text)); }

void cmdl_textbuf_append_char(cmdl_textbuf *b, char c) { append_bytes(b, &c, 1); }

void cmdl_textbuf_printf(cmdl_textbuf *b, const char *format, ...) {
  if (!format) return;
  // The first guess is twice the format length, at least 16. If the result does not fit, the retry
  // uses written + 1, which then fits: a 40-character result gives n 16, then 41. A result of
  // exactly n doubles n instead.
  size_t n = strlen(format) * 2;
  if (n < 16) n = 16;
  for (;;) {
    char *scratch = (char *)cmdl_xcalloc(n + 2, 1);
    va_list args;
    va_start(args, format);
    int written = vsnprintf(scratch, n + 1, format, args);
    va_end(args);
    // On an output error nothing is appended.
    if (written < 0) {
      cmdl_xfree(scratch);
      return;
    }
    if ((size_t)written < n) {
      append_bytes(b, scratch, (size_t)written);
      cmdl_xfree(scratch);
      return;
    }
    cmdl_xfree(scratch);
    n = (size_t)written > n ? (size_t)written + 1 : n * 2;
  }
}

void cmdl_textbuf_reset(cmdl_textbuf *b) {
  // The current text is released before the heap is dropped, so owned non-heap texts are freed
  // too.
  cmdl_textbuf_release(b);
  if (b->heap) drop_heap(b);
  b->inline_area[0] = '\0';
  b->text = b->inline_area;
}

void cmdl_textbuf_free(cmdl_textbuf *b) {
  if (!b) return;
  cmdl_textbuf_reset(b);
  cmdl_xfree(b);
}
