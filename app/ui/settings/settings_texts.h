/*
 * Supplies wording as compile-time constants, with no logic of its own. A UiText holds English,
 * Russian and Ukrainian in that order, and a caller picks one with in(language). Words shared with
 * other windows are taken from common_text by a using declaration or a reference, so they are the
 * same objects there and here. Strings with one spelling for all languages are plain char arrays
 * and have no in(). Several hints quote a label or describe what a setting does, so a change to
 * either means rereading the hints near it.
 */
#pragma once
// The inline texts of the options window in the three languages.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::settings_text {

// The window.
inline constexpr UiText kOptions{"Options", "Options", "Options"};
// The list of tabs as a screen reader names it.
inline constexpr UiText kSections{"Sections", "Разделы", "Розділи"};
// The tabs: a label in the list and, where it says more, a title over the pane.
inline constexpr UiText kTabGeneral{"General", "Общие", "Загальні"};
inline constexpr UiText kTabAppearance{"Appearance", "Внешний вид", "Вигляд"};
inline constexpr UiText kTabNotifications{"Notifications", "Уведомления", "Сповіщення"};
// The ampersand is meant to be seen. A Qt control that reads & as a mnemonic marker would swallow
// it and needs && instead, so this text suits plain painting or a plain-text label. The same goes
// for the other texts here with an ampersand.
inline constexpr UiText kTabMessagesMedia{"Messages & Media", "Сообщения и медиа", "Повідомлення й медіа"};
inline constexpr UiText kTabPrivacy{"Privacy", "Приватность", "Приватність"};
inline constexpr UiText kTabChatHistory{"Chat History", "История чатов", "Історія чатів"};
inline constexpr UiText kTabConnection{"Connection", "Подключение", "З'єднання"};
inline constexpr UiText kTabConnectionTitle{"Connection Settings", "Параметры подключения", "Параметри з'єднання"};
inline constexpr UiText kTabUpdates{"Updates", "Обновления", "Оновлення"};
inline constexpr UiText kTabAdvanced{"Advanced", "Расширенные", "Розширені"};
inline constexpr UiText kTabUsers{"Users", "Пользователи", "Користувачі"};
// The title differs from the label in English alone; Russian and Ukrainian repeat it. It still
// needs its own constant, because a UiText is used whole and cannot borrow one language from
// another.
inline constexpr UiText kTabUsersTitle{"User Management", "Пользователи", "Користувачі"};
inline constexpr UiText kTabRequests{"Requests", "Заявки", "Заявки"};
inline constexpr UiText kTabRequestsTitle{"Invite Requests", "Заявки на инвайт", "Заявки на інвайт"};
inline constexpr UiText kTabOnlineTitle{"Online Users", "Онлайн", "Онлайн"};
inline constexpr UiText kTabServer{"Server", "Сервер", "Сервер"};
inline constexpr UiText kTabServerTitle{"Server Status", "Сервер", "Сервер"};
inline constexpr UiText kTabHostTitle{"Host & Infrastructure", "Хост и инфраструктура", "Хост і інфраструктура"};
using common_text::kCancel;
using common_text::kOk;
inline constexpr UiText kBack{"Back", "Назад", "Назад"};
// A name, spelled the same in every language, so there is no language to pick.
inline constexpr char kWatermark[] = "Varnel";

// The navigation groups.
inline constexpr UiText kGroupCustomization{"Customization", "Оформление", "Оформлення"};
inline constexpr UiText kGroupPrivacy{"Privacy & Security", "Конфиденциальность", "Приватність і безпека"};
// English has one word for this group and for kTabAdvanced, but Russian says «Дополнительно» here
// and «Расширенные» there, and Ukrainian differs too. Merging the two would change what those
// users see.
inline constexpr UiText kGroupAdvanced{"Advanced", "Дополнительно", "Додатково"};
inline constexpr UiText kGroupAccount{"Account", "Аккаунт", "Акаунт"};
inline constexpr UiText kGroupAdministration{"Administration", "Администрирование", "Адміністрування"};

// The content host's notices.
inline constexpr UiText kAdminUnavailable{"Admin service unavailable.", "Служба администрирования недоступна.",
                                          "Служба адміністрування недоступна."};
inline constexpr UiText kHostNotice{"Host metrics — read-only placeholder until VPS API exists.",
                                    "Метрики хоста — заглушка, пока нет API VPS.",
                                    "Метрики хоста — заглушка, доки немає API VPS."};

// General.
inline constexpr UiText kResourceField{"Resource name", "Имя ресурса", "Ім'я ресурсу"};
inline constexpr UiText kLaunchCheck{"Launch Varnel at login", "Запускать Varnel при входе",
                                     "Запускати Varnel під час входу"};
// A resource is the last part of a full XMPP address and tells the connections of one account
// apart. Two devices with the same one clash, and a server may then rename one or end a session,
// which is why the examples differ by device.
inline constexpr UiText kResourceHint{
    "Resource identifies this device on the XMPP network (e.g. varnel-desktop, varnel-phone).",
    "Ресурс обозначает это устройство в сети XMPP (например, varnel-desktop, varnel-phone).",
    "Ресурс позначає цей пристрій у мережі XMPP (наприклад, varnel-desktop, varnel-phone)."};

// Appearance.
inline constexpr UiText kThemeField{"Theme", "Тема", "Тема"};
inline constexpr UiText kLightTheme{"Light (Meadow)", "Светлая (Meadow)", "Світла (Meadow)"};
inline constexpr UiText kDarkTheme{"Dark (Neon)", "Тёмная (Neon)", "Темна (Neon)"};
inline constexpr UiText kMatchSystem{"Match system", "Как в системе", "Як у системі"};
inline constexpr UiText kLanguageField{"Language", "Язык", "Мова"};
// This describes two different moments: the language waits for the OK button, while the rail
// button changes the theme. If either begins to take effect at another time, all three versions
// need rewording.
inline constexpr UiText kLanguageHint{
    "Language is saved when you click OK. The sun and moon button on the rail changes the theme.",
    "Язык сохраняется по OK. Кнопка солнца и луны на рейке меняет тему.",
    "Мова зберігається після OK. Кнопка сонця і місяця на рейці змінює тему."};

// Notifications.
inline constexpr UiText kStyleField{"Notification style", "Стиль уведомлений", "Стиль сповіщень"};
inline constexpr UiText kNativeStyle{"System notifications", "Системные", "Системні"};
inline constexpr UiText kCustomStyle{"In-app banners", "Всплывающие в приложении", "Спливаючі в програмі"};
// Covers both choices at once, so it stays true whichever one is selected. The English sentences
// begin with the exact labels of kNativeStyle and kCustomStyle and should be changed together with
// them.
inline constexpr UiText kStyleHint{
    "System notifications go to the notification centre of your desktop. In-app banners are drawn by Varnel "
    "itself, over its window.",
    "Системные уведомления попадают в центр уведомлений рабочего стола. Баннеры в приложении Varnel рисует сам, "
    "поверх своего окна.",
    "Системні сповіщення потрапляють до центру сповіщень робочого столу. Банери в програмі Varnel малює сам, "
    "поверх свого вікна."};
inline constexpr UiText kDesktopCheck{"Desktop notifications", "Уведомления на рабочем столе",
                                      "Сповіщення на робочому столі"};
inline constexpr UiText kSoundCheck{"Play notification sounds", "Звуки уведомлений", "Звуки сповіщень"};
inline constexpr UiText kPushHint{
    "macOS uses APNs when the app is in the background; live sessions show in-app banners.",
    "На macOS в фоне используется APNs; в открытой сессии — баннеры в приложении.",
    "На macOS у фоні використовується APNs; у відкритій сесії — банери в програмі."};

// Messages & Media.
inline constexpr UiText kPreviewsCheck{"Show link previews in chats", "Показывать превью ссылок в чатах",
                                       "Показувати попередній перегляд посилань у чатах"};
inline constexpr UiText kDownloadField{"Auto-download media", "Автозагрузка медиа", "Автозавантаження медіа"};
inline constexpr UiText kNever{"Never", "Никогда", "Ніколи"};
// The hyphen in Wi‑Fi is the non-breaking one (U+2011) in every language, which keeps the word
// whole at a line end. A search with an ordinary hyphen does not find this text.
inline constexpr UiText kWifiOnly{"On Wi‑Fi only", "Только по Wi‑Fi", "Лише через Wi‑Fi"};
inline constexpr UiText kAlways{"Always", "Всегда", "Завжди"};

// Privacy.
inline constexpr UiText kLastSeenField{"Last seen & online", "Был в сети", "Був у мережі"};
inline constexpr UiText kEveryone{"Everyone", "Все", "Усі"};
inline constexpr UiText kContactsOnly{"Contacts only", "Только контакты", "Лише контакти"};
inline constexpr UiText kMyContacts{"My contacts", "Мои контакты", "Мої контакти"};
inline constexpr UiText kNobody{"Nobody", "Никто", "Ніхто"};
inline constexpr UiText kReceiptsCheck{"Send read receipts", "Отправлять уведомления о прочтении",
                                       "Надсилати сповіщення про прочитання"};

// Calls.
inline constexpr UiText kCallsField{"Who can call me", "Кто может мне звонить", "Хто може мені телефонувати"};
inline constexpr UiText kP2pCheck{"Allow peer-to-peer audio", "Разрешить P2P-аудио", "Дозволити P2P-аудіо"};
inline constexpr UiText kLowDataCheck{"Use less data on calls", "Экономить трафик в звонках",
                                      "Економити трафік у дзвінках"};
inline constexpr UiText kNativeCheck{"Integrate with system calls", "Интеграция с системными звонками",
                                     "Інтеграція із системними дзвінками"};
inline constexpr UiText kNativeHint{
    "Show calls in the system call screen and Recents (CallKit on iOS, Telecom on Android).",
    "Показывать звонки в системном экране вызова и «Недавних» (CallKit на iOS, Telecom на Android).",
    "Показувати дзвінки на системному екрані виклику та в «Недавніх» (CallKit на iOS, Telecom на Android)."};
// The promise covers the audio alone: DTLS agrees the keys and SRTP encrypts the sound with them,
// while the server still learns who called, when and for how long. An edit has to keep both
// halves, or the text claims more than it does now.
inline constexpr UiText kCallsEncryptionHint{
    "Calls are end-to-end encrypted (DTLS-SRTP). The server relays signaling and sees call metadata (who, when, "
    "duration) — never the audio.",
    "Звонки защищены сквозным шифрованием (DTLS-SRTP). Сервер передаёт сигналинг и видит метаданные звонка (кто, "
    "когда, длительность) — но не сам звук.",
    "Дзвінки захищені наскрізним шифруванням (DTLS-SRTP). Сервер передає сигналінг і бачить метадані дзвінка (хто, "
    "коли, тривалість) — але не сам звук."};

// Encryption.
// The tab hint is the device-link views' own (linking_texts.h).
inline constexpr UiText kManageRecovery{"Manage recovery code…", "Код восстановления…", "Код відновлення…"};
using common_text::kLinkDevice;
inline constexpr UiText kRestoreHistory{"Restore history…", "Восстановить историю…", "Відновити історію…"};
// Quotes the label of kManageRecovery without its ellipsis in each language, as the place to go on
// the other device. Renaming that label means changing this text too, or it sends people to an
// entry they cannot find.
inline constexpr UiText kNoPhrase{
    "This device was linked from another device and doesn't store the recovery code. Open Settings → Manage "
    "recovery code on the device that created this account to see it.",
    "Это устройство привязано к другому и не хранит код восстановления. Чтобы увидеть его, откройте Настройки → "
    "Код восстановления на устройстве, где был создан аккаунт.",
    "Цей пристрій прив'язано до іншого і він не зберігає код відновлення. Щоб побачити його, відкрийте "
    "Налаштування → Код відновлення на пристрої, де було створено обліковий запис."};
// Shows the shape of a code and is not one itself. The ellipsis is outside ASCII, so the array
// must be decoded as UTF-8; QString::fromLatin1, which serves the plain tab names in
// settings_scenes.cpp, would show three stray characters in its place.
inline constexpr char kRestoreHint[] = "ABCD-EFGH-…";
// Shown while the server refuses the history backup for good; %1 is its size in megabytes.
inline constexpr UiText kBackupRefused{
    "History backups have stopped: the server refuses a backup of %1 MB. New devices and the recovery code get "
    "only the history backed up before. Ask the server's administrator to raise the limit.",
    "Резервное копирование истории остановлено: сервер не принимает копию размером %1 МБ. Новые устройства и код "
    "восстановления получат только историю, сохранённую раньше. Попросите администратора сервера поднять лимит.",
    "Резервне копіювання історії зупинено: сервер не приймає копію розміром %1 МБ. Нові пристрої та код "
    "відновлення отримають лише історію, збережену раніше. Попросіть адміністратора сервера підняти ліміт."};

// Chat History.
inline constexpr UiText kHistoryField{"Keep message history", "Хранить историю сообщений",
                                      "Зберігати історію повідомлень"};
// Russian and Ukrainian use the same word here as in kAlways, but English needs "Forever" for a
// length of time and "Always" for a download rule, so the two stay apart.
inline constexpr UiText kForever{"Forever", "Всегда", "Завжди"};
// The number is part of the text because the noun changes with it: Russian has «1 год» but «5
// лет». A new period needs a whole entry of its own rather than a number put into one of these.
inline constexpr UiText kOneYear{"1 year", "1 год", "1 рік"};
inline constexpr UiText k90Days{"90 days", "90 дней", "90 днів"};
inline constexpr UiText k30Days{"30 days", "30 дней", "30 днів"};
// Two stores are involved: the cache on the device, which the setting concerns, and the server's
// archive, which it does not. Choosing 30 days, for example, makes no promise that older messages
// are gone from the server.
inline constexpr UiText kHistoryHint{
    "This concerns the message cache on this device only. The message archive (MAM) on the Varnel server may still "
    "keep copies.",
    "Это касается только кэша сообщений на этом устройстве. Архив сообщений (MAM) на сервере Varnel может хранить "
    "копии.",
    "Це стосується лише кешу повідомлень на цьому пристрої. Архів повідомлень (MAM) на сервері Varnel може "
    "зберігати копії."};

// Updates.
inline constexpr UiText kUpdatesCheck{"Check for updates automatically", "Проверять обновления автоматически",
                                      "Перевіряти оновлення автоматично"};
inline constexpr UiText kUpdatesHint{"The version badge checks for updates. This checkbox is not wired yet.",
                                     "Значок версии проверяет обновления. Этот флажок пока не подключён.",
                                     "Значок версії перевіряє оновлення. Цей прапорець ще не підключений."};
inline constexpr UiText kVersionField{"Current version", "Текущая версия", "Поточна версія"};
// A reference, not a copy: it gives the shared text a local name, and a change in common_text
// shows up here by itself. A constexpr reference has to bind to an object with static storage,
// which an inline constexpr variable at namespace scope has.
inline constexpr const UiText &kFeedbackLink = common_text::kSendFeedback;
// The space at the end is part of the text in all three languages and separates it from a name put
// after it. This works because the name comes last in each of them; a language that needs words
// after the name would call for a placeholder instead.
inline constexpr UiText kFeedbackTarget{"Opens a chat with ", "Открывает чат с ", "Відкриває чат із "};
// One string with a heading line and four bullets, split by \n, so it needs a plain-text view that
// keeps line breaks. The compiler joins neighbouring literals with nothing between them, so a
// space at a break must stand inside the quotes.
inline constexpr UiText kGuideSteps{
    "Worth trying:\n• Send a message, then a photo\n• Reply, edit, and send a voice message\n• Set a status and "
    "check it on another device\n• Close the app and see if the notification arrives",
    "Что проверить:\n• Отправьте сообщение, затем фото\n• Ответьте, отредактируйте и отправьте голосовое\n• "
    "Поставьте статус и посмотрите его с другого устройства\n• Закройте приложение и проверьте, пришло ли "
    "уведомление",
    "Що перевірити:\n• Надішліть повідомлення, потім фото\n• Дайте відповідь, відредагуйте і надішліть голосове\n• "
    "Поставте статус і подивіться його з іншого пристрою\n• Закрийте застосунок і перевірте, чи прийшло "
    "сповіщення"};
// Tells people what is sent along with their report: version, machine specs and a log file. If
// that set changes, the text must change in all three languages. It also quotes the name of the
// attach button.
inline constexpr UiText kGuideNote{
    "If something fails, say what you clicked. Drop a screenshot on the chat, or use Attach. Version, machine "
    "specs, and a log file are added for you.",
    "Если что-то сломалось, напишите, что нажимали. Перетащите скриншот в чат или нажмите «Вложение». Версия, "
    "параметры компьютера и файл лога подставятся сами.",
    "Якщо щось зламалось, напишіть, що натискали. Перетягніть знімок у чат або натисніть «Вкладення». Версія, "
    "параметри комп’ютера і файл журналу підставляться самі."};

// Advanced.
inline constexpr UiText kDemoCheck{"Show demo content and stub controls", "Показать демо и заглушки",
                                   "Показати демо і заглушки"};
inline constexpr UiText kDemoHint{
    "Reveals demo workspaces, placeholder buttons, and the ad strip. Nothing here is deleted.",
    "Показывает демо-разделы, кнопки-заглушки и рекламную полосу. Ничего не удаляется.",
    "Показує демо-розділи, кнопки-заглушки і рекламну смугу. Нічого не видаляється."};
inline constexpr UiText kResetLink{"Reset window size and position", "Сбросить размер и положение окна",
                                   "Скинути розмір і положення вікна"};
inline constexpr UiText kResetHint{"Restores the default window size and centers it on the current display.",
                                   "Возвращает размер окна по умолчанию и центрирует его на текущем экране.",
                                   "Повертає типовий розмір вікна і центрує його на поточному екрані."};
inline constexpr UiText kDebugCheck{"Enable debug logging (demo)", "Отладочный журнал (демо)",
                                    "Журнал налагодження (демо)"};
inline constexpr UiText kTraceCheck{"Verbose XMPP trace (demo)", "Подробная трассировка XMPP (демо)",
                                    "Детальне трасування XMPP (демо)"};
inline constexpr UiText kDeveloperHint{
    "Developer options live in developer builds only; they are shown here so this page matches the advanced "
    "options of the classic messenger.",
    "Параметры для разработчиков есть только в сборках для разработчиков; здесь они показаны, чтобы страница "
    "совпадала с расширенными параметрами классического мессенджера.",
    "Параметри для розробників є лише в збірках для розробників; тут їх показано, щоб сторінка збігалася з "
    "розширеними параметрами класичного месенджера."};

// Connection.
inline constexpr UiText kAutoRadio{"Automatic connection settings", "Автоматические параметры подключения",
                                   "Автоматичні параметри з'єднання"};
// KavSettingsRadio is selected by its value and not by its label, so rewording this or kAutoRadio
// leaves a stored mode alone. The scene inputs, for instance, hold the mode as "manual" in any
// language.
inline constexpr UiText kManualRadio{"Manual settings", "Вручную", "Вручну"};
inline constexpr UiText kServerGroup{"Varnel server", "Сервер Varnel", "Сервер Varnel"};
inline constexpr UiText kHostField{"Host", "Хост", "Хост"};
inline constexpr UiText kPortField{"Port", "Порт", "Порт"};
// A WebSocket URL carries scheme, host, port and path in one string, unlike kHostField and
// kPortField, which name separate parts.
inline constexpr UiText kWsField{"WebSocket URL", "URL WebSocket", "URL WebSocket"};
inline constexpr UiText kProxyGroup{"Proxy server", "Прокси-сервер", "Проксі-сервер"};
inline constexpr UiText kProxyTypeField{"Define your proxy server", "Укажите прокси-сервер", "Вкажіть проксі-сервер"};
inline constexpr UiText kNoProxy{"None", "Нет", "Немає"};
inline constexpr UiText kAuthCheck{"Authentication required", "Требуется авторизация", "Потрібна автентифікація"};
inline constexpr UiText kUserField{"User name", "Имя пользователя", "Ім'я користувача"};
inline constexpr const UiText &kPasswordField = common_text::kPassword;
inline constexpr UiText kRestoreDefaults{"Restore default settings", "Восстановить настройки по умолчанию",
                                         "Відновити типові налаштування"};

// Account.
inline constexpr UiText kSession{"Session", "Сессия", "Сесія"};
// Signing out ends one resource, not the account's other connections: a phone stays signed in when
// the desktop signs out. The wording relies on each device having its own resource, as
// kResourceHint explains.
inline constexpr UiText kSessionHint{"This device's XMPP resource. Signing out ends this session only.",
                                     "XMPP-ресурс этого устройства. Выход завершает только эту сессию.",
                                     "XMPP-ресурс цього пристрою. Вихід завершує лише цю сесію."};
using common_text::kSignOut;
// Speaks of the saved credentials alone, while the wipe texts also list chats and keys. Keeping
// that difference visible helps people choose between the two actions.
inline constexpr UiText kSignOutBody{"Sign out of this account? Your saved credentials will be removed.",
                                     "Выйти из аккаунта? Сохранённые данные входа будут удалены.",
                                     "Вийти з облікового запису? Збережені дані входу буде видалено."};
inline constexpr UiText kWipeTitle{"Wipe all data", "Стереть все данные", "Стерти всі дані"};
// The longer description, which also says that the user will be signed out. The confirmation
// dialog does not use it but takes kWipeDialogBody, so a change in what gets deleted has to be
// made in both.
inline constexpr UiText kWipeBody{
    "Deletes every local trace of Varnel on this device: saved login, chat database, encryption keys and caches. "
    "You will be signed out. This cannot be undone.",
    "Удаляет все локальные следы Varnel на этом устройстве: сохранённый вход, базу чатов, ключи шифрования и кэш. "
    "Вы будете разлогинены. Отменить нельзя.",
    "Видаляє всі локальні сліди Varnel на цьому пристрої: збережений вхід, базу чатів, ключі шифрування та кеш. "
    "Вас буде розлогінено. Скасувати неможливо."};
inline constexpr UiText kWipeButton{"Wipe everything", "Стереть всё", "Стерти все"};
inline constexpr UiText kWipeDialogTitle{"Wipe all data?", "Стереть все данные?", "Стерти всі дані?"};
// "The word below" fits the dialog's layout, where the field follows the message and shows the
// word as its placeholder. The dialog also gives this text to the field as its accessible name, so
// it must make sense when read aloud alone.
inline constexpr UiText kWipeDialogBody{
    "This permanently removes all local Varnel data on this device (chats, keys, saved login). It cannot be "
    "undone. Type the word below to confirm.",
    "Это безвозвратно удалит все локальные данные Varnel на этом устройстве (чаты, ключи, сохранённый вход). "
    "Отменить нельзя. Введите слово ниже для подтверждения.",
    "Це безповоротно видалить усі локальні дані Varnel на цьому пристрої (чати, ключі, збережений вхід). "
    "Скасувати неможливо. Введіть слово нижче для підтвердження."};
// This is compared with what the user types as well as shown, so a new translation changes what
// has to be typed. Case and outer spaces do not matter in the comparison, but a space inside the
// word would.
inline constexpr const UiText &kWipeWord = common_text::kDeleteWord;
// One spelling for every language, so a plain array like kWatermark.
inline constexpr char kPlaceholderUser[] = "me";

} // namespace varnel::ui::settings_text
