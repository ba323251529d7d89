#pragma once

// The received name as the name line shows it: a peer must not steer the
// terminal through it. Every C0 control byte (0x01 to 0x1F) and DEL become
// '?'; so does each C1 control (80 to 9F): written in UTF-8 (C2 80 to C2 9F)
// when the texts are UTF-8, as one '?', and, when they are CP949, a byte of
// 80 to 9F that is no part of a CP949 pair (81 41 is one, and stays). An
// 8-bit terminal takes such a byte for a control: 9B is its CSI. Every other
// byte stays as received: the name is the sender's data, in no code page of
// ours. shown must hold as many bytes as name with its NUL; it never gets
// more.
void ShownName(const char* name, char* shown);
