// SPDX-License-Identifier: MIT
// A small library's interface, for the ABI gate's test: each macro makes
// one change a release could make to it.
//   NOTES_FIELD_ADDED    a field added to a struct that callers hold
//   NOTES_EXPORT_DROPPED a function no longer exported
//   NOTES_EXPORT_ADDED   a function added
#pragma once

#define NOTES_EXPORT __attribute__((visibility("default")))

struct Note {
  int size;
#ifdef NOTES_FIELD_ADDED
  long stamp;
#endif
};

NOTES_EXPORT Note noteOfSize(int size);
#ifdef NOTES_EXPORT_DROPPED
int noteSize(const Note* note);
#else
NOTES_EXPORT int noteSize(const Note* note);
#endif
#ifdef NOTES_EXPORT_ADDED
NOTES_EXPORT int noteCount();
#endif
