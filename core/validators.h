#pragma once
// Check-digit tests of Polish identifiers. Each takes the candidate text as
// matched and answers true or false; malformed input is simply invalid.

#include <QString>
#include <vector>

namespace core {

// Decimal values of every decimal digit (any script) of the value, in order.
std::vector<int> _digits(const QString& value);

bool valid_pesel(const QString& value);
bool valid_nip(const QString& value);
// 9- or 14-digit REGON.
bool valid_regon(const QString& value);
// Polish IBAN, with or without the leading "PL"; only U+0020 spaces are ignored.
bool valid_iban_pl(const QString& value);
// Identity-card series and number ("ABA300000"); only U+0020 spaces are ignored.
bool valid_dowod(const QString& value);

}  // namespace core
