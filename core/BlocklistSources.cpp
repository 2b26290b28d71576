#include "core/BlocklistSources.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/Hash.h"
#include "base/Json.h"

namespace hearthwall {
namespace Blocklists {
namespace {

BlocklistSource source(BlockCategory category, std::string_view address) {
  return BlocklistSource{category, *URL::parse(address)};
}

std::unordered_set<std::string> names(std::initializer_list<std::string_view> list) {
  std::unordered_set<std::string> set;
  for (const auto name : list) set.emplace(name);
  return set;
}

}  // namespace

const std::vector<BlocklistSource>& defaultSources() {
  static const std::vector<BlocklistSource> sources{
      source(BlockCategory::adult, "https://raw.githubusercontent.com/hagezi/dns-blocklists/main/domains/nsfw.txt"),
      source(BlockCategory::gambling,
             "https://raw.githubusercontent.com/hagezi/dns-blocklists/main/domains/gambling.mini.txt"),
      source(BlockCategory::social,
             "https://raw.githubusercontent.com/StevenBlack/hosts/master/alternates/social-only/hosts"),
      source(BlockCategory::doh, "https://raw.githubusercontent.com/hagezi/dns-blocklists/main/domains/doh.txt"),
      source(BlockCategory::vpnProxy,
             "https://raw.githubusercontent.com/hagezi/dns-blocklists/main/domains/doh-vpn-proxy-bypass.txt"),
  };
  return sources;
}

bool isDownloadableAddress(const URL& url) { return url.scheme() == "https" && url.host().has_value(); }

const std::map<BlockCategory, std::unordered_set<std::string>>& builtInDomains() {
  static const std::map<BlockCategory, std::unordered_set<std::string>> domains{
      // iCloud Private Relay's ingress hosts.
      {BlockCategory::privateRelay, names({"mask.icloud.com", "mask-h2.icloud.com"})},
      // The canary that tells browsers to keep DNS-over-HTTPS off, then public DoH services.
      {BlockCategory::doh,
       names({"use-application-dns.net", "dns.google", "cloudflare-dns.com", "mozilla.cloudflare-dns.com",
              "security.cloudflare-dns.com", "one.one.one.one", "dns.quad9.net", "dns9.quad9.net", "dns11.quad9.net",
              "doh.opendns.com", "doh.cleanbrowsing.org", "dns.adguard-dns.com", "dns.nextdns.io", "doh.mullvad.net"})},
      // Search sites the SafeSearch rewrite cannot force, including DuckDuckGo's plain front ends.
      {BlockCategory::unsafeSearch,
       names({"html.duckduckgo.com", "lite.duckduckgo.com", "search.yahoo.com", "yandex.com", "yandex.ru", "ya.ru",
              "search.brave.com", "www.ecosia.org", "www.startpage.com", "startpage.com", "www.qwant.com",
              "www.baidu.com", "www.ask.com", "search.aol.com", "www.mojeek.com", "www.dogpile.com", "swisscows.com",
              "yep.com", "search.seznam.cz"})},
      {BlockCategory::games, names({"store.steampowered.com",
                                    "steampowered.com",
                                    "steamcommunity.com",
                                    "epicgames.com",
                                    "store.epicgames.com",
                                    "fortnite.com",
                                    "roblox.com",
                                    "www.roblox.com",
                                    "minecraft.net",
                                    "www.minecraft.net",
                                    "ea.com",
                                    "origin.com",
                                    "battle.net",
                                    "blizzard.com",
                                    "ubisoft.com",
                                    "activision.com",
                                    "riotgames.com",
                                    "leagueoflegends.com",
                                    "rockstargames.com",
                                    "supercell.com",
                                    "gog.com",
                                    "itch.io",
                                    "playstation.com",
                                    "playstation.net",
                                    "xbox.com",
                                    "xboxlive.com",
                                    "nintendo.com",
                                    "nintendo.net",
                                    "miniclip.com",
                                    "poki.com",
                                    "crazygames.com",
                                    "kongregate.com",
                                    "friv.com",
                                    "coolmathgames.com",
                                    "y8.com"})},
      {BlockCategory::social, names({"discord.com", "discord.gg", "discordapp.com", "snapchat.com", "tiktok.com",
                                     "www.tiktok.com", "instagram.com", "www.instagram.com", "web.whatsapp.com"})},
  };
  return domains;
}

}  // namespace Blocklists

void to_json(Json& json, const URL& url) { json = url.absoluteString(); }

void from_json(const Json& json, URL& url) {
  if (!json.is_string()) throwTypeMismatch("", "Expected a URL string");
  const auto& text = json.get_ref<const std::string&>();
  auto parsed = URL::parse(text);
  if (!parsed) throwDataCorrupted("Invalid URL string.");
  url = std::move(*parsed);
}

void to_json(Json& json, const BlocklistSource& source) {
  json = Json::object();
  json["category"] = source.category;
  json["url"] = source.url;
}

void from_json(const Json& json, BlocklistSource& source) {
  requireObject(json, "BlocklistSource");
  source.category = decodeRequired<BlockCategory>(json, "category");
  source.url = decodeRequired<URL>(json, "url");
}

void to_json(Json& json, const BlocklistStatus& status) {
  json = Json::object();
  json["category"] = status.category;
  json["url"] = status.url;
  json["domainCount"] = status.domainCount;
  encodeOptional(json, "lastUpdated", status.lastUpdated);
  encodeOptional(json, "lastError", status.lastError);
}

void from_json(const Json& json, BlocklistStatus& status) {
  requireObject(json, "BlocklistStatus");
  BlocklistStatus decoded;
  decoded.category = decodeRequired<BlockCategory>(json, "category");
  decoded.url = decodeRequired<URL>(json, "url");
  decoded.domainCount = decodeRequired<std::int64_t>(json, "domainCount");
  decoded.lastUpdated = decodeOptional<Moment>(json, "lastUpdated");
  decoded.lastError = decodeOptional<std::string>(json, "lastError");
  status = std::move(decoded);
}

}  // namespace hearthwall

std::size_t std::hash<hearthwall::BlocklistSource>::operator()(
    const hearthwall::BlocklistSource& source) const noexcept {
  const std::size_t category = std::hash<std::string_view>{}(hearthwall::toStored(source.category));
  const std::size_t url = std::hash<hearthwall::URL>{}(source.url);
  return hearthwall::hashCombine(category, url);
}
