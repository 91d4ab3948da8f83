#pragma once
// The current user's interface-language choice for one product, read once and kept.

#include "common/AtlString.h"

class IGUILang
{
public:
    virtual ~IGUILang() = default;
    virtual bool IsUIRightToLeft() const = 0;
    virtual void RefreshCurrentUILanguageCache() = 0;
    virtual bool IsCJKLanguage() const = 0;
    virtual int GetCurrentUserLanguageID() = 0;
    virtual CAtlString GetCurrentUserLanguageLocaleCode() = 0;
};

class CZORVALanguageSettingsCache : public IGUILang
{
public:
    // The cache for appName; an empty name means the current one (the "Lumipad" cache on
    // first use). Instances are never destroyed, so earlier pointers stay valid.
    static CZORVALanguageSettingsCache* GetInstance(CAtlString appName);

    explicit CZORVALanguageSettingsCache(CAtlString appName);

    bool IsUIRightToLeft() const override { return m_rightToLeft; }
    void RefreshCurrentUILanguageCache() override;
    bool IsCJKLanguage() const override { return m_cjk; }
    int GetCurrentUserLanguageID() override { return m_languageId; }
    CAtlString GetCurrentUserLanguageLocaleCode() override;

    const CAtlString& appName() const { return m_appName; }
    int handwritingId() const { return m_handwritingId; }

private:
    CAtlString m_appName;
    int m_languageId = 0;
    int m_handwritingId = 0;
    bool m_rightToLeft = false;
    bool m_cjk = false;
};
