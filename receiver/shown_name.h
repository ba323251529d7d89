#pragma once

// The received name as the name line shows it: a peer must not steer the
// terminal through it. Every C0 control byte (0x01 to 0x1F) and DEL become
// '?', and, when the texts are UTF-8, so does each C1 control written in
// UTF-8 (C2 80 to C2 9F), as one '?'. Every other byte stays as received: the
// name is the sender's data, in no code page of ours. shown must hold as many
// bytes as name with its NUL; it never gets more.
void ShownName(const char* name, char* shown);
