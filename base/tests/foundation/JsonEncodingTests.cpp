#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/Json.h"

namespace hearthwall {
namespace {

struct Stamped {
  std::vector<std::vector<Moment>> moments;
  std::map<std::string, Moment> byName;
};

void to_json(Json& json, const Stamped& value) {
  json = Json::object();
  json["moments"] = value.moments;
  json["byName"] = value.byName;
}

TEST(Json, DocumentsWithNumbersThatAreNotFiniteAreRefused) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    Stamped inList{{{Moment{1.5}}, {}, {Moment{3}, Moment{bad}}}, {}};
    Stamped inMap{{}, {{"a", Moment{2}}, {"b", Moment{bad}}}};
    for (const Stamped& value : {inList, inMap}) {
      EXPECT_TRUE(hasNonFiniteNumber(Json(value)));
      EXPECT_THROW(encodeDocument(value), EncodingError) << bad;
    }
  }
  const Stamped fine{{{Moment{-0.5}}, {}, {Moment{std::numeric_limits<double>::max()}}}, {{"a", Moment{0}}}};
  EXPECT_FALSE(hasNonFiniteNumber(Json(fine)));
  EXPECT_EQ(encodeDocument(fine), R"({"byName":{"a":0.0},"moments":[[-0.5],[],[1.7976931348623157e+308]]})");
}

}  // namespace
}  // namespace hearthwall
