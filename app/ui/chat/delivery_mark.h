#pragma once
// The delivery mark of an own message, as the row paints it and as a screen reader hears it:
// both come from the one mark, so what is heard is what is seen. A message is sent (one check)
// only once the server acknowledged it; until then it shows the turning clock and is heard as
// sending.

#include "varnel/ui/controls/ui_language.h"

#include <QString>

namespace varnel::ui {

enum class DeliveryMark { None, WaitingClock, Sending, Retry, Check, CheckCheck };

// The mark of an own message (None for an incoming one), tested in the order of the table.
DeliveryMark deliveryMarkFor(bool isOutgoing, int deliveryStatus, bool peerHasNoDevice);
// The waiting clock's accessible text: "Waiting for <peer> to update Varnel".
QString waitingClockLabel(UiLanguage language, const QString &peerName);
// The clock's accessible text for a clock mark (waiting for the peer, or sending); empty else.
QString clockLabel(DeliveryMark mark, UiLanguage language, const QString &peerName);
// What a screen reader hears for the mark: "Sent" for one check, "Seen" for two, "Not sent" for
// the retry link, the clock's text for a clock; empty for none.
QString spokenDeliveryMark(DeliveryMark mark, UiLanguage language, const QString &peerName);

} // namespace varnel::ui
