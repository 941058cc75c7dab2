#pragma once
// The sign-in screen's own words in the three interface languages. The hints, the endpoint
// line and the footer's language names stay as they are in every language.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

namespace varnel::ui::login_text {

inline constexpr UiText kTitleSignIn{"Sign in to your node", "Вход на ваш узел", "Увійдіть до свого вузла"};
inline constexpr UiText kTitleRegister{"Create account", "Создать аккаунт", "Створити акаунт"};
inline constexpr UiText kConnectTo{"Connect to ", "Подключение к ", "Підключення до "};
inline constexpr const UiText &kUserName = common_text::kUsername;
using common_text::kPassword;
inline constexpr UiText kConfirm{"Confirm password", "Пароль ещё раз", "Пароль ще раз"};
inline constexpr UiText kResource{"Resource", "Ресурс", "Ресурс"};
inline constexpr UiText kSignIn{"Sign in", "Войти", "Увійти"};
inline constexpr UiText kCreate{"Create account", "Создать аккаунт", "Створити акаунт"};
inline constexpr UiText kConnecting{"Connecting…", "Подключение…", "Підключення…"};
inline constexpr UiText kCreating{"Creating account…", "Создаём аккаунт…", "Створюємо акаунт…"};
inline constexpr UiText kHaveInvite{"Have an invite link?", "Есть ссылка-инвайт?", "Є посилання-інвайт?"};
inline constexpr UiText kBackToSignIn{"Back to sign in", "Назад ко входу", "Назад до входу"};
inline constexpr UiText kPasteInvite{"Paste invite link", "Вставь ссылку", "Встав посилання"};
inline constexpr UiText kBadUserName{"Username: letters, digits, _ . -", "Логин: буквы, цифры, _ . -",
                                     "Логін: літери, цифри, _ . -"};
inline constexpr UiText kShortPassword{"Password must be at least 8 characters.", "Пароль не короче 8 символов.",
                                       "Пароль не коротший за 8 символів."};
inline constexpr UiText kMismatch{"Passwords do not match.", "Пароли не совпадают.", "Паролі не збігаються."};

inline constexpr char kUserNameHint[] = "yourname";
inline constexpr char kPasswordHint[] = "••••••••";
inline constexpr char kResourceHint[] = "varnel-desktop";
inline constexpr char kEnglish[] = "English";
inline constexpr char kRussian[] = "Русский";
inline constexpr char kFooterDot[] = " · ";
// The wordmark: the product word, then a short suffix in the deep accent.
inline constexpr char kWordmark[] = "Varnel";
inline constexpr char kWordmarkSuffix[] = ".im";

} // namespace varnel::ui::login_text
