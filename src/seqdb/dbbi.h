// dbbi.h: built-in entries of the sequence-database operations (dbbi.cpp).
#pragma once
#include "core/All.h"

ALGEB BiReadDb(ALGEB t, ALGEB functname);            // ReadDb(filename)
ALGEB BiCaseSearchString(ALGEB t, ALGEB functname);  // exact search
ALGEB BiSearchString(ALGEB t, ALGEB functname);      // search ignoring case
ALGEB BiSearchSeqDb(ALGEB t, ALGEB functname);       // Pat-index search
ALGEB BiSearchTag(ALGEB t, ALGEB functname);         // contents of a tag
ALGEB BiGetEntryNumber(ALGEB t, ALGEB functname);    // entry of an offset
