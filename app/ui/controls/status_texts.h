/*
 * Gives the captions as constant triples of UTF-8 text; no QString is built until a caller asks a
 * triple for one with UiText::in(language). The standard statuses are single constants, while an
 * x-status is found by its position: id 014 is index 0 and id 047 is index 33, so the index is the
 * id less 14 and the order of the table must stay as it is. The two titles at the end refer to
 * shared texts defined in common_texts.h.
 */
#pragma once
// The presence captions in the three interface languages: the standard statuses and the
// x-statuses.

#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/ui_language.h"

#include <array>

namespace varnel::ui {

// The standard statuses.
inline constexpr UiText kStatusOnline{"Online", "В сети", "В мережі"};
// The braces fill en, ru and uk by position. All three are plain character pointers, so languages
// put in the wrong order still compile and show up only on screen.
inline constexpr UiText kStatusFree{"Available", "Свободен", "Вільний"};
// The Russian caption is also that of the BRB x-status, so a caption can't serve as a key to find
// its status.
inline constexpr UiText kStatusAway{"Away", "Отошёл", "Відійшов"};
inline constexpr UiText kStatusDnd{"Do not disturb", "Не беспокоить", "Не турбувати"};
inline constexpr UiText kStatusNa{"Not available", "Не в сети", "Не в мережі"};
inline constexpr UiText kStatusOccupied{"Busy", "Занят", "Зайнятий"};
inline constexpr UiText kStatusLunch{"Out to lunch", "Обедаю", "Обід"};
inline constexpr UiText kStatusWork{"At work", "На работе", "На роботі"};
inline constexpr UiText kStatusHome{"At home", "Дома", "Вдома"};
inline constexpr UiText kStatusEvil{"Evil", "Злой", "Злий"};
inline constexpr UiText kStatusDepression{"Depressed", "Депрессия", "Депресія"};

// Ids 014 to 047 in order. "Blipster" and "Seekora" are words of our own, the same in every
// language.
inline constexpr std::array<UiText, 34> kXStatusLabels{{
    {"Sleeping", "Сплю", "Сплю"},
    {"Business", "Бизнес", "Бізнес"},
    {"Shopping", "Покупки", "Покупки"},
    {"Typing", "Печатаю", "Друкую"},
    {"Question", "Вопрос", "Питання"},
    {"Angry", "Злой", "Злий"},
    {"Hot dog", "Хот-дог", "Хот-дог"},
    {"Movie", "Кино", "Кіно"},
    {"Sick", "Болею", "Хворію"},
    {"Snacks", "Перекус", "Перекус"},
    {"Blipster", "Blipster", "Blipster"},
    {"Rubber duck", "Уточка", "Качечка"},
    {"TV", "ТВ", "ТБ"},
    {"Silly", "Шутник", "Жартівник"},
    {"Nap time", "Дремлю", "Дрімаю"},
    {"On mobile", "С телефона", "З телефону"},
    {"In love", "Любовь", "Кохання"},
    {"Yawning", "Зеваю", "Позіхаю"},
    {"With friends", "С друзьями", "З друзями"},
    {"On the phone", "На телефоне", "На телефоні"},
    {"Surfing", "Сёрфинг", "Серфінг"},
    {"Walkie-talkie", "Рация", "Рація"},
    {"Seekora", "Seekora", "Seekora"},
    {"Party", "Вечеринка", "Вечірка"},
    {"Coffee", "Кофе", "Кава"},
    {"Gaming", "Играю", "Граю"},
    {"Email", "Почта", "Пошта"},
    {"ZZZ", "ZZZ", "ZZZ"},
    {"Done", "Готово", "Готово"},
    {"Beer", "Пиво", "Пиво"},
    {"Headphones", "В наушниках", "У навушниках"},
    {"Studying", "Учусь", "Вчуся"},
    {"Construction", "Стройка", "Будівництво"},
    {"BRB", "Отошёл", "Зараз повернусь"},
}};

// Texts the status hint and the inline x-status icons show.
inline constexpr const UiText &kBirthdayTitle = common_text::kBirthday;
// A reference, not a copy: editing common_text::kXStatus changes this text too.
inline constexpr const UiText &kXStatusFallback = common_text::kXStatus;

} // namespace varnel::ui
