@echo off
rem Makes a scheduled task that starts sched.exe, the one beside this file,
rem every minute as the user who runs this, logging to sched.log there.
rem Each machine that shares the directory runs this once, with its own
rem TASK character: sched-task.cmd a   (then b on the next machine, ...)
rem Remove the task with:  schtasks /delete /tn sched /f
setlocal
set "dir=%~dp0."
rem As installed, this file lies in doc\examples of the scheduler directory.
if not exist "%dir%\sched.exe" set "dir=%~dp0..\.."
for %%d in ("%dir%") do set "dir=%%~fd"
set "task=%~1"
if "%task%"=="" (
  schtasks /create /tn sched /sc minute /mo 1 /tr "\"%dir%\sched.exe\" sched.log" /f
) else (
  schtasks /create /tn sched /sc minute /mo 1 /tr "cmd /c set TASK=%task%&& \"%dir%\sched.exe\" sched-%task%.log" /f
)
