// The public view of the transaction kind table.
#include "ravlon/TransactionKinds.h"

#include "transactions/TransactionKindTable.h"

namespace Korvane::Ravlon {

std::span<const TransactionKindInfo> transactionKinds() noexcept {
    return internal::kTransactionKinds;
}

const TransactionKindInfo* findTransactionKind(BusProtocol protocol) noexcept {
    return internal::kindRow(protocol);
}

}  // namespace Korvane::Ravlon
