#include "installer/setup_file.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kSectionName[] = "Strings";

bool IsDelimiter(const char* delimiters, char c) {
  for (const char* d = delimiters; *d != 0; ++d) {
    if (*d == c) return true;
  }
  return false;
}

void CountUp(int32_t* value) {
  if (*value < INT32_MAX) ++*value;
}

// Reads the whole file at `path` into a new buffer of its size + 1 bytes, NUL-terminated. The
// file is closed on every path; on failure no buffer is left behind.
SetupFileStatus LoadText(const WCHAR* path, char** textOut, size_t* sizeOut) {
  *textOut = NULL;
  if (path == NULL) return SetupFileUnreadable;
  FILE* file = PlatformWfopen(path, WTEXT("rb"));
  if (file == NULL) return SetupFileUnreadable;
  if (fseek(file, 0, SEEK_END) != 0) {
    fclose(file);
    return SetupFileUnreadable;
  }
  long size = ftell(file);
  if (size <= 0) {
    fclose(file);
    return SetupFileUnreadable;
  }
  if ((unsigned long)size >= (unsigned long)SIZE_MAX) {
    fclose(file);
    return SetupFileOutOfMemory;
  }
  char* text = (char*)malloc((size_t)size + 1);
  if (text == NULL) {
    fclose(file);
    return SetupFileOutOfMemory;
  }
  if (fseek(file, 0, SEEK_SET) != 0 || fread(text, 1, (size_t)size, file) != (size_t)size) {
    free(text);
    fclose(file);
    return SetupFileUnreadable;
  }
  fclose(file);
  text[size] = 0;
  *textOut = text;
  *sizeOut = (size_t)size;
  return SetupFileOk;
}

// Walks the lines of `text` (cut in place) and, for every key line of the Strings section whose
// key is at a position below `count` in `keyList`, stores the value in its slot (when `slots` is
// not null) and counts it in occurrences[position]. Returns the number of values met.
int32_t WalkLines(char* text, const char* keyList, int32_t count, char* slots,
                  int32_t* occurrences) {
  int32_t stored = 0;
  bool open = false;
  char* lines = text;
  while (char* line = NextToken("\r\n", &lines)) {
    if (line[0] == '#' || line[0] == ';') continue;
    char* s = SkipDelimiters(" \t", line);
    if (*s == 0) continue;

    if (*s == '[') {
      // The name runs from after the '[' to the first ']' (now a NUL) or to the line's end.
      char* name = s + 1;
      char* p = name;
      bool closed = NextToken("]", &p) != NULL;
      bool nothingBehind = NextToken(" \t", &p) == NULL;
      open = closed && nothingBehind && strcmp(name, kSectionName) == 0;
      continue;
    }

    if (!open || keyList == NULL || *s == '=') continue;
    char* value = s;
    char* key = NextToken("=", &value);
    if (key == NULL || value == NULL) continue;  // no '=': no value on this line
    int32_t index = FindKeyIndex(keyList, key);
    if (index < 0 || index >= count) continue;
    if (slots != NULL) {
      char* slot = slots + (size_t)index * SetupSlotSize;
      size_t n = 0;
      for (; n < (size_t)SetupSlotSize - 1 && value[n] != 0; ++n) slot[n] = value[n];
      memset(slot + n, 0, (size_t)SetupSlotSize - n);
    }
    CountUp(&occurrences[index]);
    CountUp(&stored);
  }
  return stored;
}

// Reads and walks the file; `occurrences` holds count entries (count > 0) or is unused.
SetupFileStatus ReadAndWalk(const WCHAR* path, const char* keyList, int32_t count, char* slots,
                            int32_t* occurrences) {
  char* text = NULL;
  size_t size = 0;
  SetupFileStatus status = LoadText(path, &text, &size);
  if (status != SetupFileOk) return status;
  for (int32_t i = 0; i < count; ++i) occurrences[i] = 0;
  int32_t stored = WalkLines(text, keyList, count, slots, occurrences);
  free(text);

  // With as many values as keys, every key met at least once means every key met exactly once.
  if (stored != count) return SetupFileKeysIncomplete;
  for (int32_t i = 0; i < count; ++i) {
    if (occurrences[i] == 0) return SetupFileKeysIncomplete;
  }
  return SetupFileOk;
}

}  // namespace

const char* SkipDelimiters(const char* delimiters, const char* text) {
  while (*text != 0 && IsDelimiter(delimiters, *text)) ++text;
  return text;
}

char* SkipDelimiters(const char* delimiters, char* text) {
  return const_cast<char*>(SkipDelimiters(delimiters, (const char*)text));
}

char* NextToken(const char* delimiters, char** cursor) {
  if (cursor == NULL || *cursor == NULL) return NULL;
  char* start = SkipDelimiters(delimiters, *cursor);
  if (*start == 0) {
    *cursor = start;
    return NULL;
  }
  for (char* p = start; *p != 0; ++p) {
    if (IsDelimiter(delimiters, *p)) {
      *p = 0;
      *cursor = p + 1;
      return start;
    }
  }
  *cursor = NULL;
  return start;
}

int32_t FindKeyIndex(const char* keyList, const char* name) {
  if (keyList == NULL || name == NULL) return -1;
  int32_t index = 0;
  for (const char* key = keyList; *key != 0; key += strlen(key) + 1) {
    if (strcmp(key, name) == 0) return index;
    if (index == INT32_MAX) break;
    ++index;
  }
  return -1;
}

SetupFileStatus ReadSetupFile(const WCHAR* path, const char* keyList, int32_t count, char* slots) {
  int32_t* occurrences = NULL;
  if (count > 0) {
    occurrences = (int32_t*)calloc((size_t)count, sizeof(int32_t));
    if (occurrences == NULL) return SetupFileOutOfMemory;
  }
  SetupFileStatus status = ReadAndWalk(path, keyList, count, slots, occurrences);
  free(occurrences);
  return status;
}

SetupFileStatus CountSetupKeys(const WCHAR* path, const char* keyList, int32_t count,
                               int32_t* occurrences) {
  if (count > 0 && occurrences == NULL) return ReadSetupFile(path, keyList, count, NULL);
  return ReadAndWalk(path, keyList, count, NULL, occurrences);
}
