#pragma once
// Build identification of the tool; kept for the maker's release tooling.

extern const char* BUILD_ID;
extern const char* BUILD_ID_NUM;
extern const char* APP_VERSION;

const char* buildString();
const char* buildDate();
const char* buildVersionNumber();
const char* applicationVersion();
