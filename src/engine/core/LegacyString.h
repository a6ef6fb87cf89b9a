// String helpers of the legacy code: bounded copies into caller-owned buffers,
// comparisons, the wildcard filter, UTF-8 stepping, file-name helpers and
// grow lists. Misuse is a drop error, an already overflowed buffer fatal.
// va and the grow lists are main-thread only; the rest touch only arguments.
#pragma once

#include <cstddef>

void Q_strncpyz(char* dest, const char* src, int destsize);
void Q_strcat(char* dest, int size, const char* src);
int Com_sprintf(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a process-wide pool; valid until later calls wrap round it.
char* va(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Q_strncmp(const char* a, const char* b, int n);
int Q_stricmpn(const char* a, const char* b, int n);
int Q_stricmp(const char* a, const char* b);
char* Q_strlwr(char* s);
const char* Q_stristr(const char* haystack, const char* needle);
// 1 when the filter matches a leading part of name (wildcards * ? [..]).
int Com_Filter(const char* filter, const char* name, int caseSensitive);
int Q_UTF8_Width(const char* s);
int Q_UTF8_CodePoint(const char* s);
void COM_DefaultExtension(char* path, int maxSize, const char* extension);
// out must hold 64 bytes.
void COM_StripExtension(const char* in, char* out);

struct growList_t {
    int currentElements;
    int maxElements;
    void** elements;
};
void Com_InitGrowList(growList_t* list, int maxElements);
void Com_DestroyGrowList(growList_t* list);
int Com_AddToGrowList(growList_t* list, void* data);
void* Com_GrowListElement(const growList_t* list, int index);
