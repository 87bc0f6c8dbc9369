-- A sample Transact-SQL batch for the demo.
SELECT TOP 3 name, 2 * 21 AS answer FROM sysobjects ORDER BY name
