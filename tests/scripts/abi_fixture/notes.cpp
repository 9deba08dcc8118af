// SPDX-License-Identifier: MIT
#include "notes.h"

Note noteOfSize(int size) {
  // The empty braces also zero stamp when NOTES_FIELD_ADDED adds it.
  Note note{};
  note.size = size;
  return note;
}

int noteSize(const Note* note) { return note->size; }

#ifdef NOTES_EXPORT_ADDED
int noteCount() { return 1; }
#endif
