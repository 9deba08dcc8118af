/* SPDX-License-Identifier: MIT */
/* Stores its second argument in the folder named by its first, reads the
   file back through the path the result gives, and prints every field of
   the result, one "name=value" a line. Ends with status 0 when the text was
   stored and read back, 3 when the folder's parent is missing, 1 on any
   other failure. */
#include <stdio.h>
#include <string.h>
#include <textout/textout.h>

#ifdef _WIN32
#include <wchar.h>
#endif

static int holds(FILE *file, const char *text) {
  char buffer[4096];
  size_t got;
  if (file == NULL) {
    return 0;
  }
  got = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[got] = '\0';
  return strcmp(buffer, text) == 0;
}

int main(int argc, char **argv) {
  textout_options options = TEXTOUT_OPTIONS_INIT;
  textout_result *result;
  int status;
  if (argc != 3) {
    fputs("usage: c_consumer FOLDER TEXT\n", stderr);
    return 2;
  }
  result = textout_write(argv[1], argv[2], &options);
  printf("ok=%d\n", result->ok);
  printf("error=%d\n", (int)result->error);
  printf("message=%s\n", textout_error_message(result->error));
  printf("system_error=%d\n", result->system_error);
  printf("path=%s\n", result->path);
  printf("path_left=%d\n", result->path_left);
  printf("temporary_path=%s\n",
         result->temporary_path != NULL ? result->temporary_path : "(none)");
  if (result->ok) {
#ifdef _WIN32
    /* On Windows the path opens in its UTF-16 form. */
    status = holds(_wfopen(result->wide_path, L"rb"), argv[2]) ? 0 : 1;
    printf("wide_path_opens=%d\n", status == 0);
#else
    status = holds(fopen(result->path, "rb"), argv[2]) ? 0 : 1;
#endif
    printf("read_back=%d\n", status == 0);
  } else {
    status = result->error == TEXTOUT_ERROR_NO_SUCH_FILE_OR_DIRECTORY ? 3 : 1;
  }
  textout_result_free(result);
  return status;
}
