// The served rows of each group of procedures as the wire description
// gives them (number, call, arguments, results), one line each.
#pragma once

extern const char dbrpc_landed_object_model[];
