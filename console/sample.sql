-- A sample Transact-SQL batch: every statement is translated, then run on PostgreSQL.
SELECT TOP 3 name, 2 * 21 AS answer FROM sysobjects ORDER BY name
SELECT DATEADD(dd, 1, '20241231') AS next_day,
       DATEDIFF(mm, '20240131', '20240201') AS months_crossed,
       CHARINDEX('SQL', 'Transact-SQL') AS position,
       UPPER(LEFT('kavra', 1)) + SUBSTRING('kavra', 2, 4) AS product,
       CASE WHEN ISNULL(NULL, 5) > 3 THEN 'big' ELSE 'small' END AS magnitude
