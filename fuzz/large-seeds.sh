#!/usr/bin/env bash
# Writes the large seeds of the fuzz targets, which are made at run time rather than kept in git:
#   fuzz/large-seeds.sh ROOT      (run-fuzz.sh passes BUILD_DIR/large)
# Each lands in ROOT/<target>/. They are inputs near a parser's real size limit and heavy in what
# that parser repeats per byte (entities, nesting, long arrays and lines, compression pointers), so
# a parser whose work grows faster than its input shows as a timeout, which the small inputs
# libFuzzer grows by itself in a short run would never show. Each is sized to take a linear parser
# of the instrumented build a few seconds at most.
set -euo pipefail
root=${1:?usage: large-seeds.sh ROOT}
export LC_ALL=C

# seed TARGET NAME GENERATOR...: the generator's output as the seed. Written anew each run (a few
# seconds for all), so a changed generator never leaves an old seed behind.
seed() {
  mkdir -p "$root/$1"
  "${@:3}" >"$root/$1/large-$2"
}

# repeat TEXT TIMES: TEXT, TIMES over.
repeat() { local i; for ((i = 0; i < $2; ++i)); do printf '%s' "$1"; done; }

# The filter configuration with `n` domain rules, nearly all in one profile's list: the longest
# array a household sends.
configuration() {
  awk -v n="$1" 'BEGIN {
    printf "{\"schemaVersion\":1,\"generatedAt\":786543210.5,\"dnsEnabled\":true,\"upstreamResolver\":\"9.9.9.9\","
    printf "\"defaultPolicy\":{\"blockedDomains\":[{\"domain\":\"ads.example.com\"}],\"allowedDomains\":[],"
    printf "\"blockedCategories\":[{\"category\":\"doh\"}],\"allowListMode\":false},"
    printf "\"profiles\":{\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\":{\"blockedDomains\":["
    for (i = 0; i < n; ++i) {
      if (i) printf ","
      printf "{\"domain\":\"site%d.cdn%d.example.com\",\"ruleID\":\"5B1F0A4C-8E2D-4F7A-9C3B-%012d\"}", i, i % 97, i % 512
    }
    printf "],\"allowedDomains\":[],\"blockedCategories\":[{\"category\":\"adult\"}],\"allowListMode\":false,"
    printf "\"schedules\":[{\"days\":[2,3,4,5,6],\"startMinutes\":1260,\"endMinutes\":420,\"action\":\"block\",\"name\":\"Bedtime\"}]}},"
    printf "\"devices\":["
    for (d = 0; d < 64; ++d) {
      if (d) printf ","
      printf "{\"id\":\"0F0E0D0C-0B0A-4908-8706-%012d\",\"macs\":[\"aa:bb:cc:dd:ee:%02x\"],", d, d
      printf "\"profileID\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"isBlocked\":false,"
      printf "\"policy\":{\"blockedDomains\":[],\"allowedDomains\":[],\"blockedCategories\":[],\"allowListMode\":false}}"
    }
    printf "],\"blocklistSources\":[{\"category\":\"adult\",\"url\":\"https://lists.example.org/adult.txt\"}],"
    printf "\"fallbackResolver\":\"1.1.1.1\",\"failMode\":\"open\",\"preventSleep\":false,\"timeZone\":\"Europe/Berlin\"}"
  }'
}

# The same document as the socket brings it: operation 2 and its 4-byte big-endian length.
applyRequest() {
  local document
  document=$(configuration "$1")
  byte 2; byte $((${#document} >> 24 & 255)); byte $((${#document} >> 16 & 255))
  byte $((${#document} >> 8 & 255)); byte $((${#document} & 255))
  printf '%s' "$document"
}

# byte N: the byte N.
byte() {
  local escaped
  printf -v escaped '\\x%02x' "$1"
  printf "$escaped"
}
# pointer OFFSET: a compression pointer to OFFSET (below 16 KiB).
pointer() { byte $((0xC0 | $1 >> 8)); byte $(($1 & 255)); }

# A device page of about 1.6 MiB whose one name cell is all entities and line breaks.
entityPage() {
  printf '<html><body><h1>Device List</h1><table>\n<tr><th>MAC Address</th><td>00:11:22:33:44:01</td></tr>\n'
  printf '<tr><th>Name</th><td>'
  repeat '&amp;lt;&nbsp;a&gt;<br/>&#39;&quot;&amp;' 40000
  printf '</td></tr>\n</table></body></html>\n'
}

# A device page of about 1.2 MiB with a block of rows for each of 5,000 clients.
clientsPage() {
  awk 'BEGIN {
    printf "<html><body><h1>Device List</h1><table class=\"grid table100\">\n"
    for (i = 0; i < 5000; ++i) {
      printf "<tr><th>MAC Address</th><td>00:11:22:%02x:%02x:01</td></tr>\n", int(i / 256), i % 256
      printf "<tr><th>IPv4 Address / Name</th><td>192.168.%d.%d / Device&nbsp;%d</td></tr>\n", int(i / 250), i % 250 + 1, i
      printf "<tr><th>Status</th><td>on</td></tr>\n<tr><th>Connection Type</th><td>Wi-Fi: 5 GHz<br>Type: Home</td></tr>\n"
    }
    printf "</table></body></html>\n"
  }'
}

# A ubus lease reply of about 900 KiB (the cap is 1 MiB), status byte first.
leaseReply() {
  awk 'BEGIN {
    printf "2{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":[0,{\"dhcp_leases\":["
    for (i = 0; i < 9000; ++i) {
      if (i) printf ","
      printf "{\"macaddr\":\"aa:bb:cc:%02x:%02x:01\",\"hostname\":\"host-%d\",\"ipaddr\":\"10.0.%d.%d\",\"expires\":3600}", int(i / 256) % 256, i % 256, i, int(i / 256) % 256, i % 256
    }
    printf "]}]}"
  }'
}

# Firewall sections whose list option nests about as deep as a reply may, 2,000 times over.
nestedRuleReply() {
  local i
  printf '2{"jsonrpc":"2.0","id":4,"result":[0,{"values":{'
  for ((i = 0; i < 2000; ++i)); do
    ((i)) && printf ','
    printf '"cfg%06x":{".type":"rule","name":"Hearthwall block aa:bb:cc:dd:ee:01","src_mac":' "$i"
    repeat '[' 26
    printf '"aa:bb:cc:dd:ee:01"'
    repeat ']' 26
    printf '}'
  done
  printf '}}]}'
}

# A DNS reply to an A query, 65,515 bytes of A records whose owners are chains of compression
# pointers: each owner is one label in front of an earlier owner, so every name read walks back
# through up to 110 pointers. Pointers reach only the first 16 KiB; owners beyond it all extend
# the deepest owner there.
pointerChainReply() {
  local i previous=12 offset=33 depth=0 deepest=12
  printf '\x12\x34\x81\x80\x00\x01'
  byte $((3638 >> 8)); byte $((3638 & 255))
  printf '\x00\x00\x00\x00\x07example\x03com\x00\x00\x01\x00\x01'
  for ((i = 0; i < 3638; ++i)); do
    printf '\x01x'
    pointer "$previous"
    printf '\x00\x01\x00\x01\x00\x00\x0e\x10\x00\x04\x0a\x00'
    byte $((i >> 8 & 255)); byte $((i & 255))
    if ((offset >= 16384 - 18)); then
      previous=$deepest
    elif ((depth == 110)); then
      previous=12 depth=0
    else
      previous=$offset depth=$((depth + 1))
      ((depth == 110)) && deepest=$offset
    fi
    offset=$((offset + 18))
  done
}

# A multicast DNS response of 8,940 bytes (the receive buffer holds 9,000) with 255 records, just
# under the 256 read: a PTR to one instance after another, each with a TXT record, every name
# compressed against those before.
manyRecordResponse() {
  local i offset instance
  printf '\x00\x00\x84\x00\x00\x00\x00\xff\x00\x00\x00\x00'
  printf '\x04_ipp\x04_tcp\x05local\x00\x00\x0c\x80\x01\x00\x00\x11\x94\x00\x0b\x08Printer0\xc0\x0c'
  offset=50
  for ((i = 1; i <= 127; ++i)); do
    printf '\xc0\x0c\x00\x0c\x00\x01\x00\x00\x11\x94\x00\x0b\x08Printer%d\xc0\x0c' $((i % 10))
    instance=$((offset + 12))
    pointer "$instance"
    printf '\x00\x10\x80\x01\x00\x00\x11\x94\x00\x23\x22'
    repeat 'k=v;' 6; printf 'txtvers=1;'
    offset=$((offset + 70))
  done
}

# A list of about 1 MiB: hosts lines, then one line holding a single name whose 20,000 labels
# each carry combining marks, which the line and character cuts walk whole.
longLineList() {
  local piece
  awk 'BEGIN { for (i = 0; i < 20000; ++i) printf "0.0.0.0 ads%d.tracker%d.example.com\n", i, i % 97 }'
  printf -v piece 'e\xcc\x81\xcc\x81x.'
  printf '||'
  repeat "$piece" 20000
  printf 'example^\n'
}

# About 1.7 MiB each: 20,000 rules.
seed helper_documents_fuzz configuration-20000-rules configuration 20000
seed helper_request_fuzz apply-20000-rules applyRequest 20000
seed att_gateway_fuzz device-page-entities entityPage
seed att_gateway_fuzz device-page-clients clientsPage
seed ubus_reply_fuzz leases leaseReply
seed ubus_reply_fuzz rules-nested nestedRuleReply
seed dns_message_fuzz reply-pointer-chains pointerChainReply
seed mdns_response_fuzz response-many-records manyRecordResponse
seed blocklist_parser_fuzz list-long-line longLineList
