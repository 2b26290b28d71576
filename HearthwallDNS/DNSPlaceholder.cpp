// Keeps the library non-empty until its first module lands.
namespace hearthwall::dns_detail {
int placeholder = 0;
}
