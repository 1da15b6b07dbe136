#pragma once


#include <QString>

namespace zelmor {
struct CallRecord;
}

namespace zelmor::pages {

// The call's day, start time and length: "Сегодня, 14:05 · 32 мин".
QString callWhenText(const CallRecord& call);

}  // namespace zelmor::pages
