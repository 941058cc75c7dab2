/*
 * Holds constant texts that are looked up by language when they are shown. Each UiText lists
 * English, Russian and Ukrainian in that order, and the screen picks one with in(language), so a
 * swapped pair would compile and show the wrong language. Texts that do not vary are plain UTF-8
 * character arrays or pointers, which the login screen turns into strings with QString::fromUtf8.
 * A few names only refer to entries in common_text, so an edit there shows up here too.
 */
#pragma once
// The sign-in screen's own words in the three interface languages. The hints, the endpoint
// line and the footer's language names stay as they are in every language.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::login_text {

inline constexpr UiText kTitleSignIn{"Sign in to your node", "Вход на ваш узел", "Увійдіть до свого вузла"};
inline constexpr UiText kTitleRegister{"Create account", "Создать аккаунт", "Створити акаунт"};
// The trailing space is part of the text in every language: the screen appends the domain
// directly, without adding a separator.
inline constexpr UiText kConnectTo{"Connect to ", "Подключение к ", "Підключення до "};
// A reference, not a copy, so the field label stays the same as the shared wording.
inline constexpr const UiText &kUserName = common_text::kUsername;
using common_text::kPassword;
inline constexpr UiText kConfirm{"Confirm password", "Пароль ещё раз", "Пароль ще раз"};
inline constexpr UiText kResource{"Resource", "Ресурс", "Ресурс"};
inline constexpr UiText kSignIn{"Sign in", "Войти", "Увійти"};
// The registration title and its button share one text; rewording the title rewords the button as
// well.
inline constexpr const UiText &kCreate = kTitleRegister;
// The busy counterpart of kSignIn, as kCreating is of kCreate: the submit button is given both
// texts of a pair together.
inline constexpr UiText kConnecting{"Connecting…", "Подключение…", "Підключення…"};
inline constexpr UiText kCreating{"Creating account…", "Создаём аккаунт…", "Створюємо акаунт…"};
inline constexpr UiText kHaveInvite{"Have an invite link?", "Есть ссылка-инвайт?", "Є посилання-інвайт?"};
inline constexpr UiText kBackToSignIn{"Back to sign in", "Назад ко входу", "Назад до входу"};
inline constexpr UiText kPasteInvite{"Paste invite link", "Вставь ссылку", "Встав посилання"};
// Shown when checkRegistration() rejects the user name. The characters are spelled out in each
// translation, so a change to the accepted set means editing all three.
inline constexpr UiText kBadUserName{"Username: letters, digits, _ . -", "Логин: буквы, цифры, _ . -",
                                     "Логін: літери, цифри, _ . -"};
// The number 8 is written into each translation rather than filled in, so it has to be kept in
// step by hand with the length checkRegistration() demands.
inline constexpr UiText kShortPassword{"Password must be at least 8 characters.", "Пароль не короче 8 символов.",
                                       "Пароль не коротший за 8 символів."};
inline constexpr UiText kMismatch{"Passwords do not match.", "Пароли не совпадают.", "Паролі не збігаються."};

// The screen of an account whose message store cannot be opened.
inline constexpr UiText kStoreTitle{"Your messages can't be opened", "Не удаётся открыть сообщения",
                                    "Не вдається відкрити повідомлення"};
inline constexpr UiText kStoreDamaged{
    "The file that keeps this account's messages on this computer is damaged: it is empty, cut short or not a "
    "message store.",
    "Файл, в котором хранятся сообщения этого аккаунта на этом компьютере, повреждён: он пуст, обрезан или это не "
    "хранилище сообщений.",
    "Файл, у якому зберігаються повідомлення цього акаунта на цьому комп’ютері, пошкоджено: він порожній, обрізаний "
    "або це не сховище повідомлень."};
inline constexpr UiText kStoreNoAccess{
    "Varnel may not read the file that keeps this account's messages, or the folder it is in. Check who owns them "
    "and their permissions.",
    "У Varnel нет прав читать файл с сообщениями этого аккаунта или папку, в которой он лежит. Проверьте владельца "
    "и права доступа.",
    "Varnel не має права читати файл із повідомленнями цього акаунта або теку, у якій він лежить. Перевірте власника "
    "та права доступу."};
// Differs from kStoreNoAccess in that reading works and writing does not, which is why the advice
// here also covers a full or read-only disk.
inline constexpr UiText kStoreReadOnly{
    "Varnel can read the file that keeps this account's messages but may not write to it or to its folder. Check "
    "the permissions, and that the disk is not read-only or full.",
    "Varnel может прочитать файл с сообщениями этого аккаунта, но не может записывать в него или в его папку. "
    "Проверьте права доступа и что диск не только для чтения и не заполнен.",
    "Varnel може прочитати файл із повідомленнями цього акаунта, але не може записувати в нього чи в його теку. "
    "Перевірте права доступу і що диск не лише для читання та не заповнений."};
inline constexpr UiText kStoreOther{"The file that keeps this account's messages could not be opened.",
                                    "Не удалось открыть файл с сообщениями этого аккаунта.",
                                    "Не вдалося відкрити файл із повідомленнями цього акаунта."};
inline constexpr UiText kStoreFile{"File", "Файл", "Файл"};
// %1 is the place for the system's own message, filled with QString::arg(). Every translation has
// to keep it, or the detail is lost.
inline constexpr UiText kStoreDetail{"The system says: %1", "Ответ системы: %1", "Відповідь системи: %1"};
// States that the file was left unchanged, so it suits only a failure after which nothing has been
// written to it. The two ways out it describes correspond to the labels kSignOut and kStoreWipe.
inline constexpr UiText kStoreKept{
    "Varnel has left the file as it is. Sign out to use another account, or wipe everything Varnel keeps on this "
    "computer, this file included, to start again.",
    "Varnel ничего не менял в файле. Выйдите, чтобы войти в другой аккаунт, или сотрите всё, что Varnel хранит на "
    "этом компьютере, вместе с этим файлом, чтобы начать заново.",
    "Varnel нічого не змінював у файлі. Вийдіть, щоб увійти в інший акаунт, або зітріть усе, що Varnel зберігає на "
    "цьому комп’ютері, разом із цим файлом, щоб почати знову."};
using common_text::kSignOut;
inline constexpr UiText kStoreWipe{"Wipe everything…", "Стереть всё…", "Стерти все…"};
inline constexpr UiText kStoreQuit{"Quit Varnel", "Закрыть Varnel", "Закрити Varnel"};

inline constexpr char kUserNameHint[] = "yourname";
// Eight bullets, each three bytes long in UTF-8, so the array's size is not its number of
// characters and a Latin-1 conversion would garble it.
inline constexpr char kPasswordHint[] = "••••••••";
// Used twice by the login screen: as the hint of the resource field and as the value it starts
// with.
inline constexpr char kResourceHint[] = "varnel-desktop";
inline constexpr const char *kEnglish = common_text::kEnglishName;
inline constexpr const char *kRussian = common_text::kRussianName;
// The spaces on both sides belong to the separator, and the dot is not ASCII, so this too has to
// be read as UTF-8.
inline constexpr char kFooterDot[] = " · ";
// The wordmark: the product word, then a short suffix in the deep accent.
inline constexpr char kWordmark[] = "Varnel";
// Starts with its own dot, so it follows kWordmark with nothing in between.
inline constexpr char kWordmarkSuffix[] = ".im";

} // namespace varnel::ui::login_text
