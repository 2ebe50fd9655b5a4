// The program's own texts as the screen shows them (decoded to UTF-8), for the tests that read
// the screen back.
#pragma once

#include <string>

namespace support {

inline const std::string prompt = "Введите букву диска (например F: ), под которой скрывается флэшка: ";
inline const std::string refusal = "Неправильно!";
inline const std::string announcementStart = "записывается файл ";
inline const std::string announcement = announcementStart + "F:/file1.rnd";  // for the answer F:
inline const std::string megabytesTail = " Mb writed";
inline const std::string diskFull = "Все, кирдец. Диск полон.";

}  // namespace support
