// The update prompt's texts in the user's language.
#include <gtest/gtest.h>

#include <string>

#include "app/UpdateDialog.h"
#include "system/Strings.h"
#include "ui/Translate.h"

using namespace tidora;

namespace {

TEST(UpdateText, GivesThePromptAndButtonsInTheCurrentLanguage) {
    const std::wstring language = CurrentLanguage();
    struct TCase {
        const wchar_t* Language;
        const wchar_t* Status;
        const wchar_t* Yes;
        const wchar_t* No;
        const wchar_t* PromptStart;
    };
    const TCase cases[] = {
        {L"ko", L"업데이트 가능", L"예", L"아니오", L"업데이트 정보가 있습니다.\r\r안정적으로"},
        {L"ja", L"アップデート可", L"はい", L"いいえ", L"このプログラムがアップデートされました。\r\r安定的に使用するために新しくダウンロード\u00B7実行"},
        {L"de", L"Update möglich", L"Ja", L"Nein", L"Dieses Programm ist aktualisiert worden.\r\rEs wird"},
        {L"it", L"Aggiornabile", L"Sì", L"No", L"È disponibile"},
        {L"en", L"Update available", L"Yes", L"No", L"This program has been updated.\r\rIt is recommended"},
        {L"ar", L"Update available", L"Yes", L"No", L"This program has been updated."},
        {L"KO", L"Update available", L"Yes", L"No", L"This program has been updated."},  // compared exactly
    };
    for (const TCase& c : cases) {
        SetCurrentLanguage(c.Language);
        EXPECT_EQ(UpdateText(utStatus), c.Status) << WideToUtf8(c.Language);
        EXPECT_EQ(UpdateText(utYes), c.Yes) << WideToUtf8(c.Language);
        EXPECT_EQ(UpdateText(utNo), c.No) << WideToUtf8(c.Language);
        const std::wstring prompt = UpdateText(utPrompt);
        EXPECT_EQ(prompt.rfind(c.PromptStart, 0), 0u) << WideToUtf8(prompt);
        EXPECT_EQ(prompt.find(L'\n'), std::wstring::npos);
        EXPECT_NE(prompt.back(), L'\r');
    }
    SetCurrentLanguage(L"en");
    EXPECT_EQ(UpdateText(utPrompt),
              L"This program has been updated.\r\rIt is recommended to download and execute new for stable use.\r\r"
              L"Do you want to download it?");
    EXPECT_EQ(UpdateText(4), L"");
    EXPECT_EQ(UpdateText(-1), L"");
    SetCurrentLanguage(language);
}

} // namespace
