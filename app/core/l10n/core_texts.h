#pragma once
// The texts the core's localisation gives the interface (account creation and opening, invite
// links, a nudge's notice), in the three languages.

namespace varnel::core_text {

struct CoreText {
    const char *en;
    const char *ru;
    const char *uk;
};

// Refusals of an invite registration, by the server's code.
inline constexpr CoreText kInviteExpired{"This invite has expired or was already used.",
                                         "Инвайт истёк или его уже использовали.",
                                         "Інвайт закінчився або його вже використали."};
inline constexpr CoreText kUsernameTaken{"That username is taken.", "Такой логин уже занят.",
                                         "Такий логін уже зайнятий."};
inline constexpr CoreText kWeakPassword{"Password must be at least 8 characters.", "Пароль не короче 8 символов.",
                                        "Пароль не коротший за 8 символів."};
inline constexpr CoreText kInvalidUsername{"Username: letters, digits, _ . -", "Логин: буквы, цифры, _ . -",
                                           "Логін: літери, цифри, _ . -"};
inline constexpr CoreText kCouldNotCreateAccount{"Could not create the account.", "Не получилось создать аккаунт.",
                                                 "Не вдалося створити акаунт."};
// "%1": the system's words for why.
inline constexpr CoreText kCouldNotOpenAccount{"Could not open the account: %1", "Не получилось открыть аккаунт: %1",
                                               "Не вдалося відкрити акаунт: %1"};
inline constexpr CoreText kInviteLinkInvalid{"That invite link is not valid.", "Ссылка недействительна.",
                                             "Посилання недійсне."};
// "%1": who nudged.
inline constexpr CoreText kNudgedYou{"%1 nudged you", "%1 толкнул вас", "%1 підштовхнув вас"};

} // namespace varnel::core_text
