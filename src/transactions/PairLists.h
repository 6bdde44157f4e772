// Writing a kind's pair list as a literal in the transaction tables.
#pragma once

#include <initializer_list>

#include "transactions/PairTemplate.h"

namespace Korvane::Ravlon {

constexpr PairList pairList(std::initializer_list<PairTemplate> pairs) {
    PairList list;
    for (const PairTemplate& t : pairs) list.pairs[list.count++] = t;
    return list;
}

}  // namespace Korvane::Ravlon
