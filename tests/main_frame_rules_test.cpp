// The main window's decisions in tables: a virtualisation answer, a repeated start's probes, a close request.
#include <gtest/gtest.h>

#include "app/ProductProfile.h"
#include "ui/MainFrameRules.h"

namespace {

using mainframe::CloseAction;
using mainframe::VtAction;

TEST(MainFrameRules, WhatAVirtualisationAnswerDoes) {
    struct Row {
        bool vtEnabled;
        int variant;
        bool settled;  // environment checked, or the VT prompt already open
        int installState;
        VtAction action;
    };
    const Row rows[] = {
        {true, kVariantQX9, false, 0, VtAction::MarkChecked},
        {false, kVariantQX9, false, 0, VtAction::ShowPrompt},
        // QXPlayer5 and the others need no virtualisation: a pending click must not wait forever.
        {false, kVariantQX5, false, 0, VtAction::MarkChecked},
        {false, kVariantQX3, false, 0, VtAction::MarkChecked},
        {false, kVariantQX5_64, false, 0, VtAction::MarkChecked},
        {true, kVariantQX5, false, 0, VtAction::MarkChecked},
        // A second start's answer after the environment was checked or while the prompt asks, or during
        // the download or install.
        {false, kVariantQX9, true, 0, VtAction::LogOnly},
        {true, kVariantQX9, true, 0, VtAction::LogOnly},
        {false, kVariantQX9, false, 1, VtAction::LogOnly},
        {false, kVariantQX9, false, 2, VtAction::LogOnly},
        {true, kVariantQX9, false, 2, VtAction::LogOnly},
        {false, kVariantQX9, false, 5, VtAction::LogOnly},
        {false, kVariantQX9, false, 6, VtAction::LogOnly},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mainframe::vtAnswerAction(row.vtEnabled, row.variant, row.settled, row.installState),
                  row.action)
            << row.vtEnabled << " variant " << row.variant << " settled " << row.settled << " state "
            << row.installState;
    }
}

TEST(MainFrameRules, TheProbesRunOncePerAnswerNeeded) {
    struct Row {
        bool settled;
        int installState;
        bool probesRunning;
        bool needed;
    };
    const Row rows[] = {
        {false, 0, false, true},  {false, 0, true, false}, {true, 0, false, false},
        {false, 1, false, false}, {false, 2, false, false}, {true, 6, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mainframe::machineProbesNeeded(row.settled, row.installState, row.probesRunning), row.needed)
            << row.settled << " " << row.installState << " " << row.probesRunning;
    }
}

TEST(MainFrameRules, WhatACloseRequestDoes) {
    struct Row {
        int installState;
        bool timedOut;
        int lastError;
        bool finished;
        CloseAction action;
    };
    const Row rows[] = {
        {0, false, 0, false, CloseAction::QuitBox},
        {1, false, 0, false, CloseAction::QuitBox},
        {2, false, 0, false, CloseAction::InProgressBox},
        {2, true, -2, false, CloseAction::SlowDiskBox},
        // The wait failed: the user can still leave the dead install.
        {2, false, -3, false, CloseAction::SlowDiskBox},
        {2, false, 7, false, CloseAction::SlowDiskBox},
        {2, false, -1, true, CloseAction::InProgressBox},
        {3, true, -2, false, CloseAction::QuitBox},
        {5, false, 0, true, CloseAction::Quit},
        {6, false, 0, true, CloseAction::Quit},
        {6, true, -2, true, CloseAction::Quit},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mainframe::closeAction(row.installState, row.timedOut, row.lastError, row.finished), row.action)
            << "state " << row.installState << " timed out " << row.timedOut << " error " << row.lastError;
    }
}

}  // namespace
