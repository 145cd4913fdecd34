// SPDX-License-Identifier: GPL-2.0-or-later
// The game's own texts, byte for byte as the player sees them, and its fixed file name.
#pragma once

namespace tolvane::text {

// Holds the constant strings that the game prints, plays or opens by name.
inline constexpr char scoreFileName[] = "tolvscor.dat";

inline constexpr char highScoreHeld[] = "High score is held by ";
inline constexpr char withAScoreOf[] = " with a score of ";
inline constexpr char welcome[] = "Welcome to Tolvane created by Vexmoor";
inline constexpr char wonder[] = "Well I wonder what you have to do in this game";
inline constexpr char difficultyPrompt[] = "1)easy, 2)normal?";

// Shared by the running time during play and the final time on the crash screen, so a change here
// alters both.
inline constexpr char timePicture[] = "#####.#";
// One byte, written as an escape because it has no printable ASCII form.
inline constexpr char playerGlyph[] = "\x0F";
inline constexpr char chaser1Glyph[] = "1";
inline constexpr char chaser2Glyph[] = "2";
inline constexpr char chaser3Glyph[] = "3";
inline constexpr char chaser4Glyph[] = "4";

inline constexpr char chaser1Tune[] = "l64dc";
// "<" goes down an octave for one note and ">" comes back up, so the tune ends in the octave it
// began in.
inline constexpr char chaser2Tune[] = "l64cc<c>";

// Each of these four texts belongs to one frame-time check, so the message on screen tells which
// check ended the game.
inline constexpr char caughtDrawing[] = "Ahhh! I caught you cheating!";
inline constexpr char caughtAfterKey[] = "Cheating are we?";
inline constexpr char caughtAfterMove[] = "CHEATER ALLERT!";
inline constexpr char caughtAtFrameEnd[] = "CHEATER!";

inline constexpr char crash[] = "CRASH! You get decked!";
inline constexpr char stayedAlive[] = "You stayed alive for ";
inline constexpr char seconds[] = " seconds";
inline constexpr char namePrompt[] = "You have the new high score? Name: ";
inline constexpr char closingWave[] = "c:\\windows\\sound\\boot.wav";

}  // namespace tolvane::text
