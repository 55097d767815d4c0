// The library's "vob" catalogue ("vob_lib", set 29): 123 texts addressed
// by index; a translation is looked up by the id at the same index (the
// ids have gaps).
#include "lib/ks/imsg.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

// Holds the format strings of the library's general catalogue, wraps them in one table object and
// hands that object out through a single accessor. Callers depend on a row's position, so a row
// put in or taken out midway shifts every later text: id 14 sits at index 12, and a new row for id
// 13 would push it to 13. New rows therefore go last, with an id above 282. The conversions bind
// callers too: arguments must match in order, number and type, as in id 73, which takes two
// unsigned longs. Id 210 alone ends without a newline, so output after it continues on the same
// line.
constexpr imsg_msg_def kVobDefs[] = {
    {1, "Operation \"%s\" not supported for object of type \"%s\".\n"},  // 0
    {2, "Aborting due to 'not found' status in \"%s\".\n"},  // 1
    {3, "%s called\n"},  // 2
    {4, "Failure in libvob/%s (\"%s\":%d)\n"},  // 3
    {5, "Handling signal at \"%s\":%d.\n"},  // 4
    {6, "Pathname not found: \"%s\".\n"},  // 5
    {7, "Not an object in a vob: \"%s\".\n"},  // 6
    {8, "Not a vob object: \"%s\".\n"},  // 7
    {9, "Element name not found: \"%s\".\n"},  // 8
    {10, "Branch \"%s\" not found for element \"%s\".\n"},  // 9
    {11, "Element \"%s\" version \"%s\" not found.\n"},  // 10
    {12, "Derived object not found: \"%s\".\n"},  // 11
    {14, "Type is obsolete: \"%s\".\n"},  // 12
    {16, "Not an element: \"%s\".\n"},  // 13
    {17, "Not a version: \"%s\".\n"},  // 14
    {18, "Not a derived object: \"%s\".\n"},  // 15
    {20, "Can't perform operation \"%s\" while transaction in progress.\n"},  // 16
    {21, "Hyperlink not found: \"%s\".\n"},  // 17
    {22, "Pool not found: \"%s\".\n"},  // 18
    {23, "Not a directory version: \"%s\".\n"},  // 19
    {24, "Element type not found: \"%s\".\n"},  // 20
    {25, "Hyperlink type not found: \"%s\".\n"},  // 21
    {26, "Attribute type not found: \"%s\".\n"},  // 22
    {27, "Branch type not found: \"%s\".\n"},  // 23
    {28, "Trigger type not found: \"%s\".\n"},  // 24
    {29, "Label type not found: \"%s\".\n"},  // 25
    {30, "Unable to resolve symbolic link \"%s\" - %s\n"},  // 26
    {31, "Unable to determine absolute pathname for \"%s\" - %s\n"},  // 27
    {32, "Replica type not found: \"%s\".\n"},  // 28
    {33, "Replica not found: \"%s\".\n"},  // 29
    {34, "Event not found: \"%s\".\n"},  // 30
    {35, "VOB not found: \"%s\".\n"},  // 31
    {36, "Unable to determine true pathname for \"%s\"\n"},  // 32
    {38, "Unexpected object selector kind: \"%s\".\n"},  // 33
    {39, "Object is in unexpected VOB: \"%s\".\n"},  // 34
    {41, "Invalid object id: \"%s\".\n"},  // 35
    {42, "Invalid dbid: \"%s\".\n"},  // 36
    {44, "Unable to determine VOB for pathname \"%s\".\n"},  // 37
    {45, "Activity type not found: \"%s\".\n"},  // 38
    {46, "State type not found: \"%s\".\n"},  // 39
    {47, "Activity not found: \"%s\".\n"},  // 40
    {48, "State not found: \"%s\".\n"},  // 41
    {49, "Role not found: \"%s\".\n"},  // 42
    {50, "User not found: \"%s\".\n"},  // 43
    {51, "Checkpoint not found: \"%s\".\n"},  // 44
    {52, "Type not mastered by current replica.\n"},  // 45
    {53, "Can't redefine predefined element type used to represent a file system object.\n"},  // 46
    {54, "Can't duplicate \"%s\".\n"},  // 47
    {55, "Domain not found: \"%s\".\n"},  // 48
    {56, "User object for login name \"%s\" not found.\n"},  // 49
    {57, "No item type in operation item filter \"%s\"\n"},  // 50
    {58, "Invalid item type specifier \"%s\"\n"},  // 51
    {59, "Unable to get name of state in VOB \"%s\" - %s\n"},  // 52
    {60, "Unable to get current state of activity in VOB \"%s\" - %s\n"},  // 53
    {61, "Operation \"%s\" not valid while VOB is in migration mode.\n"},  // 54
    {62, "Unable to get type of state \"%s\" from VOB \"%s\" - %s\n"},  // 55
    {63, "Unable to get name of type for state \"%s\" in VOB \"%s\" - %s\n"},  // 56
    {64, "Object selectors with kind \"%s\" are not yet supported\n"},  // 57
    {65, "Unable to set process action variable for newly created object - afterwards-actions will not be executed\n"},  // 58
    {66, "Unable to get view tag for view \"%s:%s\" - %s\n"},  // 59
    {67, "Unable to search for process rules to execute\n"},  // 60
    {68, "Cannot guard %s objects\n"},  // 61
    {70, "Unable to get name of activity type in VOB \"%s\" - %s\n"},  // 62
    {71, "View db object not found: \"%s\".\n"},  // 63
    {72, "Unable to get name of activity in VOB \"%s\" - %s\n"},  // 64
    {73, "Nonsequential oplog ids detected: expected this oplog id to be %lu.\nThe previous oplog id from the replica is %lu.\n"},  // 65
    {78, "Unable to get name of replica in VOB \"%s\" - %s\n"},  // 66
    {79, "Additional information may be available in the admin server log on host \"%s\".\n"},  // 67
    {80, "Unable to verify vob storage path \"%s\" on host \"%s\": %s.\n"},  // 68
    {81, "Unable to verify vob storage path \"%s\" on local host: %s.\n"},  // 69
    {83, "Could not get pathname for storage item %d (%s).\n"},  // 70
    {84, "\"%s\" is not a directory, cannot use it for admin data.\n"},  // 71
    {85, "Unable to allocate a unique pathname for admin datafile.  Last path tried was \"%s\".\n"},  // 72
    {86, "Must specify removal of all instances when removing a global %s (or its local copies).\n"},  // 73
    {87, "Unable to delete all local copies of global %s \"%s\" in %s.\n"},  // 74
    {88, "Unexpected error, remote info system called with unknown data type \"%s\".\n"},  // 75
    {89, "Unable to rename all local copies of global %s \"%s\" in %s.\n"},  // 76
    {90, "Name generation is not supported for global types or their local copies.\n"},  // 77
    {91, "Unable to redefine all local copies of global %s \"%s\" in %s.\n"},  // 78
    {92, "Unable to protect all local copies of global %s \"%s\" in %s.\n"},  // 79
    {93, "Unknown VOB type: %d.\n"},  // 80
    {97, "Operation \"%s\" not valid while VOB feature level is less than %d.\n"},  // 81
    {100, "Invalid well-known object id: \"%s\".\n"},  // 82
    {101, "You cannot remove the FeatureLevel attribute type.\n"},  // 83
    {102, "You cannot create FeatureLevel attributes.\n"},  // 84
    {103, "You cannot remove FeatureLevel attributes.\n"},  // 85
    {104, "Invalid uuid: \"%s\".\n"},  // 86
    {105, "%s not found: \"%s\".\n"},  // 87
    {106, "Not a %s: \"%s\".\n"},  // 88
    {107, "Operation \"%s\" not valid on non-TQX project VOBs.\n"},  // 89
    {108, "Cannot store a _new_ oplog entry during replay.\n"},  // 90
    {109, "Multiple object registry entries with the same UUID for view \"%s\", using first.\n"},  // 91
    {110, "Too many groups to add (max is %d)\n"},  // 92
    {111, "Too many groups to delete (max is %d)\n"},  // 93
    {112, "Baseline not found: \"%s\".\n"},  // 94
    {113, "INTERNAL ERROR: No support for global %ss.\n"},  // 95
    {205, "Can't remove a label type for a baseline.\n"},  // 96
    {206, "Korvel not running on host \"%s\" (server host for replica \"%s\")\n"},  // 97
    {207, "\"%s\" (server host for replica \"%s\") is running an old version of Korvel, unable to get its registry hostname.\n"},  // 98
    {208, "Unable to find host \"%s\" (server host for replica \"%s\"), please check hostname for replica\n"},  // 99
    {209, "%s (server host for replica \"%s\"): Unable to get host info, reason unknown\n"},  // 100
    {210, "(dbid:%lu)"},  // 101
    {216, "Unable to get VOB object registry information for replica uuid \"%s\": %s\n"},  // 102
    {219, "Version being added to change set appears not to be in a component.\n"},  // 103
    {221, "Can't remove a vermap that's in use.\n"},  // 104
    {223, "Version being removed from change set appears not to be in a component.\n"},  // 105
    {224, "Cannot find element type \"%s\" in client VOB \"%s\".\n"},  // 106
    {225, "Cannot find attribute type \"%s\" in client VOB \"%s\".\n"},  // 107
    {265, "VOB %s already has %d supplementary groups; only %d more can be added.\n"},  // 108
    {269, "Policy not found: \"%s\".\n"},  // 109
    {270, "Rolemap not found: \"%s\".\n"},  // 110
    {271, "Folder not found: \"%s\".\n"},  // 111
    {272, "Not a visible object in a vob: \"%s\".\n"},  // 112
    {273, "Unable to continue list operation due to missing data. Please try again.\n"},  // 113
    {274, "Stream not found: \"%s\".\n"},  // 114
    {275, "Project not found: \"%s\".\n"},  // 115
    {276, "Component not found: \"%s\".\n"},  // 116
    {277, "Timeline not found: \"%s\".\n"},  // 117
    {278, "VOB \"%s\" is not accessible to the current user.\n"},  // 118
    {279, "VOB(oid=%s) is not accessible to the current user.\n"},  // 119
    {280, "File system \"%s\" does not support ACLs: %s.\n"},  // 120
    {281, "\"%s\" objects are not available at VOB feature level %d.\n"},  // 121
    {282, "No permission to resolve: \"%s\".\n"},  // 122
};
// Ties the rows to the names and set number under which their translations are found, so it has to
// come after the array it refers to. Index and id part ways here: the text at index 96 is looked
// up in set 29 under id 205, not 96 or 97. Changing the set number, or an id in a row, leaves the
// built-in English text as it is but points the lookup at a different catalogue entry. The unnamed
// namespace keeps the table's name private to this source file, so other modules can't refer to it
// directly and another source file may reuse the name without a clash.
IMSG_DEFINE_TABLE(kVobTable, "vob_lib", "vob", 29, kVobDefs);
// Dividing the array's size by the size of one row gives the row count at compile time, so a row
// added or dropped by accident stops the build instead of shifting texts at run time. The valid
// indices run from 0 to 122, one less than the count. Appending a row after id 282 gives it index
// 123 and means raising this number to 124 in the same change. Only the count is compared:
// swapping two rows, or dropping one and adding another elsewhere, still gives 123, so order and
// ids must be checked by eye whenever the array is edited.
static_assert(sizeof kVobDefs / sizeof kVobDefs[0] == 123);

}  // namespace

// Stands outside the unnamed namespace because it defines the function declared in the header;
// inside, it would be a separate function local to this file, and callers elsewhere would fail to
// link. It only takes the address of a namespace-scope object, so it allocates nothing, has no
// failure path, and the pointer can be kept for as long as the program runs. The pointer is to
// const, so callers read the shared table but can't change it through this result. Name and
// parameter list must stay as the header has them, since a change to either here would leave the
// declared function undefined.
const imsg_msg_table_t *_vob_vob_msg_table_adr() { return &kVobTable; }
