#pragma once

#include <QString>
#include <QStringList>

namespace corvanta {

// The secure store entry that holds the terminal token (and, in earlier versions, the
// settings row that held it in the clear).
inline constexpr char kTerminalTokenEntry[] = "pos_terminal_token";

// The places a provisioned "token.txt" may sit, in the order start-up reads them: the data
// folder, the program's folder and, only when HOME is set (even empty), HOME + "/lumivo".
QStringList tokenFileCandidates();

// Deletes every token file there is. One that cannot be deleted is left; a place whose
// existence cannot be found out is an error (FileSystemException).
void deleteTokenFiles();

}  // namespace corvanta
