// storage.h: the object heap, working storage, raw blocks and text heads.
#pragma once

ALGEB get_space(INT nwords);
ALGEB get_double_space(INT nwords);
void release(ALGEB ptr, INT len);
ALGEB breakup(ALGEB chunk, INT n);
int storgrp(INT l);

void *WSAlloc(UINT n, const char *file, INT line);
void WSReturn();
void WSCheck(const char *file, INT line, ALGEB relevant);
#define NrALGEBs(n, type) ((I(n) * I(sizeof(type)) + 7) / 8)
#define WorkingStorage(n, type, t) \
    ((t) = (type *)WSAlloc(U(n) * sizeof(type), __FILE__, __LINE__))

void *MALLOC(UINT n);
void *REALLOC(void *p, UINT n);
void FREE(void *p);

ALGEB FindTextHead(const char *p);

// Reserve the heap arena; called once at start-up (and by tests).
void InitStorage();
