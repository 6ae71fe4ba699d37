// Where the programs send the user: the help page, the support mail address
// and the maker's web sites by language. The language table's messages that
// name an address carry the same text (app/shared/Languages.xml); the
// content check holds the two together.
#pragma once

namespace MakerAddresses {

inline constexpr char kHelpPage[] = "https://www.torvelline.example/help/";
inline constexpr char kSupportMail[] = "support@torvelline.example";
// Secure addresses of the maker's site, without a path.
inline constexpr char kWebSite[] = "https://www.torvelline.example";
inline constexpr char kWebSiteGerman[] = "https://de.torvelline.example";
inline constexpr char kWebSiteFrench[] = "https://fr.torvelline.example";
inline constexpr char kWebSiteRussian[] = "https://ru.torvelline.example";

}  // namespace MakerAddresses
