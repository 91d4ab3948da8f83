/*
 * Gives fixed build identification: buildDate, buildVersionNumber and applicationVersion return
 * the three globals, and buildString returns its own literal.
 */
#include "app/BuildInfo.h"

const char* BUILD_ID = "21:40:36 Sep 11 2012";
const char* BUILD_ID_NUM = "2.2.1191.4";
const char* APP_VERSION = "2.2";

const char* buildString()
{
    return "[:built 21:40:36 Sep 11 2012:]";
}

const char* buildDate()
{
    return BUILD_ID;
}

const char* buildVersionNumber()
{
    return BUILD_ID_NUM;
}

const char* applicationVersion()
{
    return APP_VERSION;
}
