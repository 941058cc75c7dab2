#pragma once
// The delivery mark of an own message, as the row paints it and as a screen reader hears it:
// both come from the one mark, so what is heard is what is seen. A sending message to someone
// with a device shows one check like a sent one, and is heard as sent too.

#include "varnel/ui/controls/ui_language.h"

#include <QString>

namespace varnel::ui {

enum class DeliveryMark { None, WaitingClock, Retry, Check, CheckCheck };

// The mark of an own message (None for an incoming one), tested in the order of the table.
DeliveryMark deliveryMarkFor(bool isOutgoing, int deliveryStatus, bool peerHasNoDevice);
// The waiting clock's accessible text: "Waiting for <peer> to update Varnel".
QString waitingClockLabel(UiLanguage language, const QString &peerName);
// What a screen reader hears for the mark: "Sent" for one check, "Seen" for two, "Not sent" for
// the retry link, the waiting clock's text for the clock; empty for none.
QString spokenDeliveryMark(DeliveryMark mark, UiLanguage language, const QString &peerName);

} // namespace varnel::ui
