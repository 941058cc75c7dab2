#include "varnel/ui/chat/delivery_mark.h"

#include "varnel/store/chat_message.h"
#include "varnel/ui/chat/chat_texts.h"

namespace varnel::ui {

using namespace chat_text;

DeliveryMark deliveryMarkFor(bool isOutgoing, int deliveryStatus, bool peerHasNoDevice)
{
    if (!isOutgoing)
        return DeliveryMark::None;
    if (deliveryStatus == DeliveryStatus::kSending && peerHasNoDevice)
        return DeliveryMark::WaitingClock;
    if (deliveryStatus == DeliveryStatus::kFailed)
        return DeliveryMark::Retry;
    if (deliveryStatus == DeliveryStatus::kSending)
        return DeliveryMark::Sending;
    if (deliveryStatus < DeliveryStatus::kDisplayed)
        return DeliveryMark::Check;
    return DeliveryMark::CheckCheck;
}

QString waitingClockLabel(UiLanguage language, const QString &peerName)
{
    return kWaitingBefore.in(language) + peerName + kWaitingAfter.in(language);
}

QString clockLabel(DeliveryMark mark, UiLanguage language, const QString &peerName)
{
    if (mark == DeliveryMark::WaitingClock)
        return waitingClockLabel(language, peerName);
    if (mark == DeliveryMark::Sending)
        return kSending.in(language);
    return QString();
}

QString spokenDeliveryMark(DeliveryMark mark, UiLanguage language, const QString &peerName)
{
    switch (mark) {
    case DeliveryMark::None:
        return QString();
    case DeliveryMark::WaitingClock:
    case DeliveryMark::Sending:
        return clockLabel(mark, language, peerName);
    case DeliveryMark::Retry:
        return kNotSent.in(language);
    case DeliveryMark::Check:
        return kSent.in(language);
    case DeliveryMark::CheckCheck:
        return kSeen.in(language);
    }
    return QString();
}

} // namespace varnel::ui
