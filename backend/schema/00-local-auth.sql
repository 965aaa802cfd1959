-- Local stand-in only: the roles and auth data that the hosted service already provides.
-- Never apply this file to the hosted project; the files from 10- on deploy there unchanged.
-- Safe to run again on an existing database.

do $$
begin
  if not exists (select from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  -- The server logs in as this role and switches to anon/authenticated per request.
  if not exists (select from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

grant anon, authenticated to authenticator;

create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to anon, authenticated, authenticator;

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  raw_app_meta_data jsonb not null default '{"provider": "email", "providers": ["email"]}'::jsonb,
  email_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- Refresh tokens are kept as SHA-256 hashes; a used one stays, revoked, to detect reuse
-- (a grace after its use lets two tabs that refresh at once, or a client retrying a refresh
-- whose answer was lost, go on).
create table if not exists auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

-- One live sign-in code per address; a new request replaces the old one. Codes and link
-- tokens are kept only as keyed hashes.
create table if not exists auth.one_time_codes (
  email text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  code_hash text not null,
  link_hash text not null unique,
  code_challenge text,
  challenge_method text,
  attempts integer not null default 0,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null
);

-- PKCE: the code handed to the page by the e-mail link, redeemed with the verifier.
create table if not exists auth.flow_states (
  auth_code_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  code_challenge text not null,
  challenge_method text not null,
  expires_at timestamptz not null
);

-- Code requests ("client:..." or "email:...") and code checks ("verify-client:...") of the last
-- hour per limit bucket. Kept here, not in each server's memory, so that the limits hold across
-- server instances and restarts.
create table if not exists auth.code_requests (
  bucket text not null,
  requested_at timestamptz not null default now()
);
create index if not exists code_requests_bucket_idx on auth.code_requests (bucket, requested_at);
create index if not exists code_requests_requested_at_idx on auth.code_requests (requested_at);

-- Records a hit on the bucket and answers 0 when it is within both limits (per_hour hits in the
-- last hour, min_interval seconds since the last one); else the seconds to wait, rounded up.
-- Counting a hit that may be allowed locks the bucket until the transaction ends, so that
-- concurrent hits on any instance are counted one after another; a refused hit is not recorded.
-- On the way, a bounded batch of hits older than the window goes (rows another transaction is
-- removing are skipped).
create or replace function auth.hit_limit(p_bucket text, p_per_hour int, p_min_interval int)
returns int
language plpgsql volatile set search_path = ''
as $$
declare
  hits bigint;
  hour_wait bigint;
  gap_wait bigint;
begin
  delete from auth.code_requests where ctid = any(array(
    select ctid from auth.code_requests where requested_at <= now() - interval '1 hour'
    limit 200 for update skip locked));
  -- First without the lock, so that a client over its limit is refused at once rather than
  -- queued behind its own other requests; then, to count exactly, with it.
  for locked in 0..1 loop
    if locked = 1 then
      perform pg_advisory_xact_lock(hashtextextended('code-requests:' || p_bucket, 0));
    end if;
    -- The database's clock, shared by every instance.
    select count(*),
           ceil(extract(epoch from min(requested_at) + interval '1 hour' - now())),
           ceil(extract(epoch from max(requested_at) + make_interval(secs => p_min_interval) - now()))
      into hits, hour_wait, gap_wait
      from auth.code_requests
      where bucket = p_bucket and requested_at > now() - interval '1 hour';
    if hits > 0 and p_min_interval > 0 and gap_wait > 0 then
      return greatest(1, gap_wait);
    end if;
    if hits >= p_per_hour then
      return greatest(1, hour_wait);
    end if;
  end loop;
  insert into auth.code_requests (bucket, requested_at) values (p_bucket, now());
  return 0;
end
$$;
revoke all on function auth.hit_limit(text, int, int) from public;
grant execute on function auth.hit_limit(text, int, int) to authenticator;

revoke all on all tables in schema auth from public, anon, authenticated;
grant select, insert, update, delete on
  auth.users, auth.sessions, auth.refresh_tokens, auth.one_time_codes, auth.flow_states,
  auth.code_requests
  to authenticator;

-- The helpers that policies use, as on the hosted service: claims of the current request.
create or replace function auth.jwt() returns jsonb
language sql stable
as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

create or replace function auth.uid() returns uuid
language sql stable
as $$
  select nullif(
    coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
             nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'),
    '')::uuid
$$;

create or replace function auth.role() returns text
language sql stable
as $$
  select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                  nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
$$;

-- Run first in every signed-in request: a token whose session was signed out stops working
-- at once instead of living on until it expires, and a session counts only for its own user.
create or replace function auth.require_session(p_session uuid, p_user uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not exists (select 1 from auth.sessions where id = p_session and user_id = p_user) then
    raise exception 'Session not found' using errcode = 'PW401';
  end if;
end
$$;
-- Older databases hold a one-argument form that looked at the session alone, whatever its user.
drop function if exists auth.require_session(uuid);

revoke all on function auth.require_session(uuid, uuid) from public;
grant execute on function auth.require_session(uuid, uuid) to authenticator;
grant execute on function auth.jwt(), auth.uid(), auth.role() to anon, authenticated;
