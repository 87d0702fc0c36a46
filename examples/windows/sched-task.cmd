@echo off
rem Makes a scheduled task that starts sched.exe, the one beside this file,
rem every minute, logging to sched.log there.
rem Usage: sched-task.cmd [/tn NAME] [/ru ACCOUNT [/rp PASSWORD]] [/f] [TASK]
rem   /tn NAME     the task's name; default sched
rem   /ru ACCOUNT  the account it runs as, whether or not anyone is logged on
rem                and without a console window: SYSTEM, or a user, whose
rem                password schtasks asks for (or /rp PASSWORD; /rp * asks);
rem                default: you, while you are logged on, in a console window
rem   /f           replace a task of that name; without it one is refused
rem   TASK         this machine's TASK character, where several machines
rem                share the folder (a, then b on the next, ...); it logs to
rem                sched-TASK.log
rem The task starts a new run every minute even while one runs (a long
rem waited action holds back nothing else), on battery too, with no time
rem limit; it is hidden in Task Scheduler's list unless "Show Hidden Tasks"
rem is on. Without an events.shd, one is made from doc\examples\empty.shd.
rem Remove the task with:  schtasks /delete /tn sched
setlocal EnableExtensions DisableDelayedExpansion
set "dir=%~dp0."
rem As installed, this file lies in doc\examples of the scheduler's folder.
if not exist "%dir%\sched.exe" set "dir=%~dp0..\.."
for %%d in ("%dir%") do set "dir=%%~fd"
set "name=sched"
set "account="
set "password="
set "replace="
set "task="

:options
if "%~1"=="" goto parsed
if /i "%~1"=="/f" (
  set "replace=/f"
  shift
  goto options
)
for %%o in (/tn /ru /rp) do if /i "%~1"=="%%o" if "%~2"=="" goto usage
if /i "%~1"=="/tn" (
  set "name=%~2"
  shift
  shift
  goto options
)
if /i "%~1"=="/ru" (
  set "account=%~2"
  shift
  shift
  goto options
)
if /i "%~1"=="/rp" (
  set "password=%~2"
  shift
  shift
  goto options
)
set "first=%~1"
if "%first:~0,1%"=="/" goto usage
if defined task goto usage
set "task=%first:~0,1%"
shift
goto options

:usage
>&2 echo usage: sched-task.cmd [/tn NAME] [/ru ACCOUNT [/rp PASSWORD]] [/f] [TASK]
exit /b 2

:parsed
if defined password if not defined account goto usage
if not exist "%dir%\sched.exe" (
  >&2 echo sched-task.cmd: no sched.exe in "%dir%"
  exit /b 1
)
if not exist "%dir%\events.shd" if exist "%dir%\doc\examples\empty.shd" (
  copy "%dir%\doc\examples\empty.shd" "%dir%\events.shd" >nul
  echo sched-task.cmd: made "%dir%\events.shd" from doc\examples\empty.shd
)
if not defined replace (
  schtasks /query /tn "%name%" >nul 2>&1
  if not errorlevel 1 (
    >&2 echo sched-task.cmd: a task named "%name%" exists already; /f replaces it
    exit /b 1
  )
)

rem What the task runs, as XML writes it ('&' as "&amp;"); with a TASK
rem character, through cmd, which sets it.
set "workdir=%dir:&=&amp;%"
set "command=%workdir%\sched.exe"
set "arguments=sched.log"
if not defined task goto principal
set "command=%SystemRoot%\System32\cmd.exe"
set arguments=/c set TASK=%task%^&amp;^&amp; "%workdir%\sched.exe" sched-%task%.log

:principal
rem Who it runs as: the SYSTEM account, a user with a password, or you
rem while you are logged on.
set "principal=<LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel>"
if /i "%account%"=="SYSTEM" (
  set "principal=<UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>"
) else if defined account (
  set "principal=<UserId>%account%</UserId><LogonType>Password</LogonType><RunLevel>LeastPrivilege</RunLevel>"
)
set "xml=%TEMP%\sched-task-%RANDOM%%RANDOM%.xml"
rem The file is UTF-8, as it says: cmd writes in the console's code page.
for /f "tokens=2 delims=:." %%c in ('chcp') do set "codepage=%%c"
chcp 65001 >nul 2>&1
rem Written with delayed expansion, which takes any byte the names hold.
setlocal EnableDelayedExpansion
call :definition > "!xml!"
endlocal
if defined codepage chcp %codepage% >nul 2>&1
set "who="
if defined account set who=/ru "%account%"
if defined password set who=%who% /rp "%password%"
schtasks /create /tn "%name%" /xml "%xml%" %who% %replace%
set code=%errorlevel%
del "%xml%" >nul 2>&1
exit /b %code%

rem The task definition, from the variables set above.
:definition
echo ^<?xml version="1.0" encoding="UTF-8"?^>
echo ^<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"^>
echo   ^<RegistrationInfo^>^<Description^>sched: runs the due entries of !workdir!\events.shd every minute^</Description^>^</RegistrationInfo^>
echo   ^<Triggers^>^<TimeTrigger^>
echo     ^<Repetition^>^<Interval^>PT1M^</Interval^>^</Repetition^>
echo     ^<StartBoundary^>2000-01-01T00:00:00^</StartBoundary^>^<Enabled^>true^</Enabled^>
echo   ^</TimeTrigger^>^</Triggers^>
echo   ^<Principals^>^<Principal id="Author"^>!principal!^</Principal^>^</Principals^>
echo   ^<Settings^>
echo     ^<MultipleInstancesPolicy^>Parallel^</MultipleInstancesPolicy^>
echo     ^<DisallowStartIfOnBatteries^>false^</DisallowStartIfOnBatteries^>
echo     ^<StopIfGoingOnBatteries^>false^</StopIfGoingOnBatteries^>
echo     ^<ExecutionTimeLimit^>PT0S^</ExecutionTimeLimit^>
echo     ^<Hidden^>true^</Hidden^>
echo     ^<RunOnlyIfIdle^>false^</RunOnlyIfIdle^>
echo     ^<IdleSettings^>^<StopOnIdleEnd^>false^</StopOnIdleEnd^>^<RestartOnIdle^>false^</RestartOnIdle^>^</IdleSettings^>
echo     ^<StartWhenAvailable^>false^</StartWhenAvailable^>
echo     ^<Enabled^>true^</Enabled^>
echo   ^</Settings^>
echo   ^<Actions Context="Author"^>^<Exec^>
echo     ^<Command^>!command!^</Command^>
echo     ^<Arguments^>!arguments!^</Arguments^>
echo     ^<WorkingDirectory^>!workdir!^</WorkingDirectory^>
echo   ^</Exec^>^</Actions^>
echo ^</Task^>
exit /b 0
