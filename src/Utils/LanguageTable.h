// The localisation table: every text the programs show is written in English
// in the code and translated at run time.
//
//   LanguageTable                 languages and text blocks from "Languages.xml"
//   LanguageTable::Translate      a key of the current block into the current language
//   LanguageTable::TranslateWindow   a window's text and its direct children's
//   GetLanguageTable              the program's table, built from its resource
//   AnsiToUtf8, Utf8ToCodePage    the conversions around a lookup
//
// "Languages.xml" (UTF-8):
//   <Root>
//     <Languages><Language Tag="en" Codepage="1252" Name="English"/>...</Languages>
//     <TextBlock Tag="Screensaver">
//       <Var Tag="English key"><String Lang="en" Text="..."/>...</Var>
//     </TextBlock>
//   </Root>
// Keys are compared in UTF-8; translations come out in the language's own code
// page (1251 or 1252), ready for the ANSI window and text functions.
//
// Main thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

// The table's resource in each program.
constexpr WORD kRendererLanguageResource = 111;
constexpr WORD kSettingsLanguageResource = 11;

class LanguageTable {
 public:
  // Load(fileName, resourceId), then SelectLanguage("en").
  LanguageTable(const std::string& fileName, WORD resourceId);
  ~LanguageTable();
  LanguageTable(const LanguageTable&) = delete;
  LanguageTable& operator=(const LanguageTable&) = delete;

  // Reads the disk file fileName when it names one, else the program's RCDATA
  // resource resourceId, and adds its languages and text blocks; the first of
  // each becomes current. A missing, empty or broken table is logged and
  // leaves no language current (every lookup then keeps its key).
  bool Load(const std::string& fileName, WORD resourceId);

  // Makes the first language (text block) with this exact tag current; false,
  // and nothing changes, when there is none.
  bool SelectLanguage(const std::string& tag);
  bool SelectTextBlock(const std::string& tag);

  // The current language's Tag and Name (UTF-8) attributes and its code page
  // (0 when missing); empty or 0 when no language is current.
  std::string GetLanguageTag() const;
  std::string GetLanguageName() const;
  UINT GetCodepage() const;
  // The current text block's Tag; empty when none.
  std::string GetTextBlockTag() const;

  // out := the translation of key (ANSI) from the current text block into the
  // current language, in its code page; true when found. Otherwise out :=
  // key, false, and a "Can't translate string" line in the program log.
  bool Translate(const std::string& key, std::string& out) const;
  // The translation, or the key itself.
  std::string TranslateOrKeep(const std::string& key) const;

  // The second lookup: the key (UTF-8, not converted) in the current text
  // block, the current language's text as a wide text; "translate me!" when
  // no language or block is current, the key is missing or its Var has no
  // String of the language. Nothing is logged.
  std::wstring TranslateWide(const std::string& key) const;
  // The same in the current language's code page.
  std::string TranslateWideToCodePage(const std::string& key) const;

  // Replaces the text of the window and of each of its direct children (not
  // their children) by its translation where there is one.
  void TranslateWindow(HWND hWnd) const;

 private:
  bool Parse(const std::string& bytes, const std::string& source);

  std::vector<std::unique_ptr<TiXmlDocument>> m_Documents;
  std::vector<TiXmlElement*> m_Languages;   // point into m_Documents
  std::vector<TiXmlElement*> m_TextBlocks;  // point into m_Documents
  size_t m_nCurrentLanguage = 0;            // m_Languages.size() when none
  size_t m_nCurrentTextBlock = 0;           // m_TextBlocks.size() when none
};

// The program's table. Built on first use from the RCDATA resource
// kRendererLanguageResource unless InitLanguageTable chose another one.
LanguageTable& GetLanguageTable();
// Builds the program's table anew from the RCDATA resource resourceId, with
// "en" selected (the settings program passes kSettingsLanguageResource).
void InitLanguageTable(WORD resourceId);

// Text in the ANSI code page (1252) as UTF-8.
std::string AnsiToUtf8(const std::string& text);
// UTF-8 text in the given code page; empty when the code page is unknown.
// Characters the code page lacks become '?'.
std::string Utf8ToCodePage(const std::string& text, UINT codePage);
