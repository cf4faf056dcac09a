// Resource identifiers and user-interface texts of the main dialog, shared by
// the resource script and the code so that the two can never disagree.
#pragma once

// Dialog -----------------------------------------------------------------
// The template is looked up by name, so its identifier is the name itself.
#define IDD_PATHDIALOG1 "IDD_PATHDIALOG1"

// Controls, in the numbering the template uses ------------------------------
#define IDC_HEADERFILE 4001
#define IDC_DUMPBINFILE 4002
#define IDC_CREATE 4004
#define IDC_QUIT 4005
#define IDC_HEADERLABEL 4006
#define IDC_DUMPBINLABEL 4007
#define IDC_STATIC_HINT (-1)

// Texts of the dialog -----------------------------------------------------------
#define IDS_DIALOG_CAPTION "Symbridge,Replace  proto C by undecorate SYSCALL"
#define IDS_DIALOG_FONT "MS Sans Serif"
#define IDS_CREATE_TEXT "OK"
#define IDS_QUIT_TEXT "Quitter"
#define IDS_HEADERLABEL_TEXT "Header file"
#define IDS_DUMPBINLABEL_TEXT "Dumpbin file"
#define IDS_HINT_TEXT "Create a Tool_.....txt "

// Texts of the refusals -----------------------------------------------------------
#define IDS_REFUSAL_CAPTION "Nom de Fichier Incorrecte"
#define IDS_NO_DUMPBIN_NAME "Name of dumpbin file ?"

// Edit limits, in characters: the include file's name has one more than the
// listing's because their buffers differ by one byte.
#define HEADERFILE_LIMIT 261
#define DUMPBINFILE_LIMIT 260
