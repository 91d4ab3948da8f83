#pragma once
// One row of the handwriting update dialog: the settings documents or one recognition
// language, with the steps that bring it up to date.

#include "common/AtlColl.h"
#include "common/AtlString.h"

class CUpdateTask
{
public:
    enum Kind
    {
        KindSettings = 1,
        KindLanguage = 2,
    };
    enum UpdateType
    {
        NewLanguage = 0,
        NotInstalled = 1,
        Update = 2,
    };
    enum StepType
    {
        StepDownload = 0, // source URL, target local file
        StepCopy = 1,     // source file replaces target file
        StepMkDir = 2,    // target directory
        StepInstall = 4,  // target is the downloaded package
    };

    struct STEP
    {
        int type = StepDownload;
        CAtlString source;
        CAtlString target;
    };

    int kind = KindLanguage;
    int updateType = NewLanguage;
    bool selected = false;
    CAtlString name;
    CAtlString nativeName;
    CAtlArray<STEP> steps;
};
